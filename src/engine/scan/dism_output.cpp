#include "engine/scan/dism_output.h"

#include <optional>
#include <string>
#include <vector>

#include "utils/saturating.h"
#include "utils/size_text.h"

namespace velmora::engine {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Line {
    std::string_view label;  // the text before the last " : "
    std::string_view value;  // the text after it
};

// A "label : value" line of the report; none for other lines.
std::optional<Line> report_line(std::string_view line) {
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return Line{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

bool label_is(std::string_view label, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (label.size() != n.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i) {
            char a = label[i], b = n[i];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
            same = a == b;
        }
        if (same) return true;
    }
    return false;
}

bool is_whole_number(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

enum class Advice { Unread, Yes, No };

}  // namespace

std::optional<uint64_t> parse_dism_reclaimable(std::string_view text) {
    std::vector<uint64_t> sizes;
    std::optional<uint64_t> backups, cache;
    std::optional<bool> packages_left;  // the reclaimable-package count is above 0
    Advice advice = Advice::Unread;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        const auto line = report_line(raw);
        if (!line) continue;
        if (auto size = utils::parse_exact_size(line->value)) {
            const uint64_t bytes = utils::size_bytes(*size);
            sizes.push_back(bytes);
            if (label_is(line->label, {"Backups and Disabled Features", "备份和已禁用的功能"}))
                backups = bytes;
            if (label_is(line->label, {"Cache and Temporary Data", "缓存和临时数据"})) cache = bytes;
            continue;
        }
        if (label_is(line->value, {"yes", "是"})) {
            advice = Advice::Yes;
        } else if (label_is(line->value, {"no", "否"})) {
            advice = Advice::No;
        } else if (sizes.size() == 5 && !packages_left && raw.find(':') == raw.rfind(':') &&
                   is_whole_number(line->value)) {
            packages_left = line->value.find_first_not_of('0') != std::string_view::npos;
        }
    }
    uint64_t figure = 0;
    if (backups || cache)
        figure = utils::saturating_add(backups.value_or(0), cache.value_or(0));
    else if (sizes.size() == 5)
        figure = utils::saturating_add(sizes[3], sizes[4]);
    if (figure == 0 || advice == Advice::Yes) return figure;
    if (advice == Advice::No) return 0;
    if (sizes.size() != 5 || !packages_left) return std::nullopt;
    return *packages_left ? figure : 0;
}

}  // namespace velmora::engine
