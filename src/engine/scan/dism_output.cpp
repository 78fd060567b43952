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

}  // namespace

uint64_t parse_dism_reclaimable(std::string_view text) {
    std::vector<uint64_t> sizes;
    std::optional<uint64_t> backups, cache;
    bool recommended_no = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const auto line = report_line(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line) continue;
        if (auto size = utils::parse_exact_size(line->value)) {
            const uint64_t bytes = utils::size_bytes(*size);
            sizes.push_back(bytes);
            if (label_is(line->label, {"Backups and Disabled Features", "备份和已禁用的功能"}))
                backups = bytes;
            if (label_is(line->label, {"Cache and Temporary Data", "缓存和临时数据"})) cache = bytes;
            continue;
        }
        if (label_is(line->value, {"no", "否"})) recommended_no = true;
    }
    if (recommended_no) return 0;
    if (backups || cache) return utils::saturating_add(backups.value_or(0), cache.value_or(0));
    if (sizes.size() == 5) return utils::saturating_add(sizes[3], sizes[4]);
    return 0;
}

}  // namespace velmora::engine
