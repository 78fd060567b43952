#include "platform/posix/machine_json.h"

namespace velmora::platform::sim {
namespace {

std::string compare_form(std::string_view p) {
    std::string out;
    for (char c : p) out += c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

bool same_windows_path(std::string_view a, std::string_view b) {
    return compare_form(a) == compare_form(b);
}

bool windows_path_within(std::string_view path, std::string_view folder) {
    const std::string p = compare_form(path);
    std::string f = compare_form(folder);
    if (f.empty()) return false;
    if (p == f) return true;
    if (f.back() != '\\') f += '\\';
    return p.starts_with(f);
}

}  // namespace velmora::platform::sim
