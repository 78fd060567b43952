#include "utils/plain_path.h"

#include "platform/unicode.h"

namespace velmora::utils {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool bad_character(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
           c == ':';
}

}  // namespace

bool is_plain_windows_path(std::string_view path) {
    if (!platform::is_valid_utf8(path)) return false;
    if (path.size() < 3) return false;
    const char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return false;
    if (path[1] != ':' || !is_separator(path[2])) return false;
    std::string_view rest = path.substr(3);
    // Trailing separators are fine; inside, every component must be a plain name.
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return path.size() == 3;  // "C:\" (several separators: an empty component)
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = pos;
        while (next < rest.size() && !is_separator(rest[next])) ++next;
        std::string_view component = rest.substr(pos, next - pos);
        if (component.empty() || component == "." || component == "..") return false;
        if (component.back() == '.' || component.back() == ' ') return false;
        for (unsigned char c : component)
            if (bad_character(c)) return false;
        pos = next + 1;
    }
    return true;
}

}  // namespace velmora::utils
