#include "engine/safety/place_keys.h"

#include <algorithm>

#include "platform/checked_delete.h"
#include "utils/winpath.h"

namespace velmora::engine {

std::string place_key(std::string_view path) {
    const std::string n = utils::winpath::normalize_for_compare(path);
    std::string out;
    for (size_t i = 0; i < n.size(); ++i) {
        if (n[i] == '\\' && i > 1 && n[i - 1] == '\\') continue;
        out += n[i];
    }
    if (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

bool is_absolute_place(std::string_view path) {
    using utils::winpath::is_separator;
    if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) {
        const char d = path[0];
        return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    }
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]);
}

bool place_within(std::string_view inner, std::string_view outer) {
    if (inner == outer) return true;
    if (outer.empty() || inner.size() <= outer.size() || !inner.starts_with(outer)) return false;
    return outer.back() == '\\' || inner[outer.size()] == '\\';
}

bool place_within_any(std::string_view inner, const std::vector<std::string>& places) {
    return std::any_of(places.begin(), places.end(),
                       [&](const std::string& p) { return place_within(inner, p); });
}

void add_place(std::vector<std::string>& list, std::string_view path) {
    if (!is_absolute_place(path)) return;
    auto add_key = [&](std::string key) {
        if (key.size() < 3 || std::find(list.begin(), list.end(), key) != list.end()) return;
        list.push_back(std::move(key));
    };
    add_key(place_key(path));
    if (auto final_path = platform::resolve_final_path(path)) add_key(place_key(*final_path));
}

std::string parent_key(std::string_view key) {
    const size_t slash = key.rfind('\\');
    if (slash == std::string_view::npos || slash < 3) return {};
    return std::string(key.substr(0, slash));
}

}  // namespace velmora::engine
