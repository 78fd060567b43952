/*
 * Reads listings by searching lower-cased text for device names and labels. read_shadow_storage
 * first goes through all lines by label, and turns to the position of lines in the C: block only
 * for a figure whose label never appeared. The caller's reader decides what a figure is and its
 * scale, while the block search uses find_size_text to pick its lines.
 */
#include "utils/vss_output.h"

#include <array>
#include <string>
#include <vector>

#include "utils/size_text.h"

namespace velmora::utils {
namespace {

// Only A-Z change, so the UTF-8 bytes of the Chinese labels pass through intact.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // With `<=`, text that ends in a newline gives one last empty line, and empty text gives a
    // single empty line.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        pos = end + 1;
    }
    return lines;
}

// The needles must have their ASCII letters in lower case, as the line does.
template <size_t N>
bool contains_any(const std::string& lower_line, const std::array<std::string_view, N>& needles) {
    for (auto n : needles)
        if (lower_line.find(n) != std::string::npos) return true;
    return false;
}

constexpr std::array<std::string_view, 4> kUsedLabels = {"已使用的卷影复制存储空间", "已用卷影副本存储空间",
                                                         "used shadow copy storage space", "used:"};
constexpr std::array<std::string_view, 4> kLimitLabels = {"最大卷影复制存储空间", "最大卷影副本存储空间",
                                                          "maximum shadow copy storage space", "max:"};

// The lines with a size after the two volume lines of the C: association.
std::vector<std::string_view> sized_lines_of_c_block(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> sized;
    size_t i = 0;
    while (i < lines.size() && ascii_lower(lines[i]).find("(c:)") == std::string::npos) ++i;
    // The count starts on the "(c:)" line itself, which may be the first volume line. Volume lines
    // have to be passed before sizes are sought, because an identifier can look like one: "{1b"
    // reads as 1 byte.
    size_t volume_lines = 0;
    for (; i < lines.size() && volume_lines < 2; ++i)
        if (ascii_lower(lines[i]).find("\\\\?\\volume{") != std::string::npos) ++volume_lines;
    // Without both volume lines the positions mean nothing, so no figure is offered.
    if (volume_lines < 2) return sized;
    for (; i < lines.size(); ++i) {
        if (lines[i].find_first_not_of(" \t") == std::string_view::npos) break;  // end of the block
        if (find_size_text(lines[i])) sized.push_back(lines[i]);
    }
    return sized;
}

}  // namespace

uint64_t count_shadow_copies(std::string_view listing) {
    static constexpr std::string_view kDevice = "\\\\?\\globalroot\\device\\harddiskvolumeshadowcopy";
    const std::string lower = ascii_lower(listing);
    uint64_t count = 0;
    // The digits after the name are not compared, so copies 1 and 12 add one each.
    for (size_t pos = lower.find(kDevice); pos != std::string::npos; pos = lower.find(kDevice, pos + 1))
        ++count;
    return count;
}

ShadowStorage read_shadow_storage(std::string_view listing, const SizeReader& read) {
    const auto lines = split_lines(listing);
    ShadowStorage result;
    bool used_labelled = false, limit_labelled = false;
    for (auto line : lines) {
        const std::string lower = ascii_lower(line);
        if (contains_any(lower, kUsedLabels)) {
            used_labelled = true;
            if (!result.used) result.used = read(line);
        }
        if (contains_any(lower, kLimitLabels)) {
            // Set even when `read` finds no figure, so a labelled but unbounded limit stays none
            // instead of being guessed by position.
            limit_labelled = true;
            if (!result.limit) result.limit = read(line);
        }
    }
    if (used_labelled && limit_labelled) return result;
    const auto sized = sized_lines_of_c_block(lines);
    // Each figure falls back on its own; the second sized line is passed over, and a block with
    // fewer than three leaves the limit none.
    if (!used_labelled && !sized.empty()) result.used = read(sized[0]);
    if (!limit_labelled && sized.size() >= 3) result.limit = read(sized[2]);
    return result;
}

}  // namespace velmora::utils
