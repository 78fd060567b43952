/*
 * Handles paths purely as text. components gives views into its argument, and compare builds on
 * them, so the kind and number of separators do not affect the order. normalize_for_compare chains
 * the slash, UTF-8 and case steps into one key, so it should be applied to both sides of a
 * comparison.
 */
#include "utils/winpath.h"

#include <algorithm>

#include "platform/unicode.h"
#include "utils/unicode_lower.h"

namespace velmora::utils::winpath {

bool is_bare_drive(std::string_view path) {
    return path.size() == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool is_drive_text(std::string_view text) {
    // Only a backslash counts as the root here, so "C:/" is refused.
    if (text.size() == 3 && text[2] == '\\') text.remove_suffix(1);
    return is_bare_drive(text);
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (is_bare_drive(out)) {
        // Without the backslash, "C:Windows" would mean a path relative to the current directory
        // of drive C.
        out += '\\';
    } else if (!out.empty() && !is_separator(out.back())) {
        out += '\\';
    }
    out.append(name);
    return out;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t next = start;
        while (next < path.size() && !is_separator(path[next])) ++next;
        if (next > start) out.push_back(path.substr(start, next - start));
        start = next + 1;
    }
    return out;
}

// A path sorts before those beneath it. "a\b" comes before "a b" because "a" is a prefix of "a b",
// though a plain byte comparison would put the space first.
int compare(std::string_view a, std::string_view b) {
    const auto ca = components(a);
    const auto cb = components(b);
    const size_t n = std::min(ca.size(), cb.size());
    for (size_t i = 0; i < n; ++i) {
        if (const int c = ca[i].compare(cb[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

std::string to_backslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        platform::Utf8Sequence s = platform::read_utf8(bytes, i);
        if (s.well_formed) {
            out.append(bytes.substr(i, s.length));
            i += s.length;
        } else {
            platform::append_utf8(out, platform::kReplacementCharacter);
            // Moves one byte on, so the next byte gets its own chance: FF 41 becomes U+FFFD and
            // "A".
            ++i;
        }
    }
    return out;
}

std::string normalize_for_compare(std::string_view path) {
    std::string out = to_lower_unicode(utf8_lossy(to_backslashes(path)));
    // The length test keeps the root "c:\" whole, while "C:\Temp\" becomes "c:\temp". A longer
    // text of backslashes alone ends up empty.
    if (out.size() > 3 && out.back() == '\\') {
        while (!out.empty() && out.back() == '\\') out.pop_back();
    }
    return out;
}

}  // namespace velmora::utils::winpath
