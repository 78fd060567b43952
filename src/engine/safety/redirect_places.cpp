#include "engine/safety/redirect_places.h"

#include <algorithm>

#include "engine/safety/user_places.h"
#include "engine/scan/profile_scanner.h"
#include "platform/accounts.h"
#include "platform/checked_delete.h"
#include "platform/system_places.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The comparison text with repeated separators collapsed (a leading "\\" of a network path kept).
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
    if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) {
        const char d = path[0];
        return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    }
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]);
}

// `inner` equals `outer` or lies below it (both place keys).
bool within(std::string_view inner, std::string_view outer) {
    if (inner == outer) return true;
    if (outer.empty() || inner.size() <= outer.size() || !inner.starts_with(outer)) return false;
    return outer.back() == '\\' || inner[outer.size()] == '\\';
}

bool within_any(std::string_view inner, const std::vector<std::string>& places) {
    return std::any_of(places.begin(), places.end(), [&](const std::string& p) { return within(inner, p); });
}

// The place's text and, where it exists, its final path; nothing for a relative or empty text.
void add_place(std::vector<std::string>& list, std::string_view path) {
    if (!is_absolute_place(path)) return;
    auto add_key = [&](std::string key) {
        if (key.size() < 3 || std::find(list.begin(), list.end(), key) != list.end()) return;
        list.push_back(std::move(key));
    };
    add_key(place_key(path));
    if (auto final_path = platform::resolve_final_path(path)) add_key(place_key(*final_path));
}

// The folder holding the place ("c:\users\u" -> "c:\users"); none for a drive root or its child's
// drive root.
std::string parent_key(std::string_view key) {
    const size_t slash = key.rfind('\\');
    if (slash == std::string_view::npos || slash < 3) return {};
    return std::string(key.substr(0, slash));
}

}  // namespace

RedirectPlaces RedirectPlaces::read() {
    return read(UserPlaces::read());
}

RedirectPlaces RedirectPlaces::read(const UserPlaces& user) {
    RedirectPlaces places;
    if (const auto& own = user.own_profile()) add_place(places.own_profiles_, *own);
    const auto& sid = user.user_sid();
    const ProfileRegistrations registrations = read_profile_registrations(false);
    for (const auto& registration : registrations.entries) {
        const bool own = sid && utils::to_lower_ascii(registration.sid) == utils::to_lower_ascii(*sid);
        add_place(own ? places.own_profiles_ : places.other_profiles_, registration.path);
    }
    // An own profile named again among the others (a second registration of the same folder)
    // is still the user's own.
    std::erase_if(places.other_profiles_,
                  [&](const std::string& p) { return within_any(p, places.own_profiles_); });
    for (const auto* list : {&places.own_profiles_, &places.other_profiles_}) {
        for (const auto& profile : *list) {
            std::string parent = parent_key(profile);
            if (!parent.empty() && std::find(places.profiles_folders_.begin(), places.profiles_folders_.end(),
                                             parent) == places.profiles_folders_.end())
                places.profiles_folders_.push_back(std::move(parent));
        }
    }
    // The system's own folders as Windows names them, and by their usual names on its drive.
    if (auto system = platform::system_places()) {
        const std::string& drive = system->system_drive;
        add_place(places.profiles_folders_, drive + "\\Users");
        for (const std::string* place :
             {&system->windows, &system->program_files, &system->program_files_x86, &system->program_data})
            add_place(places.system_places_, *place);
        for (auto folder : {"\\Windows", "\\Program Files", "\\Program Files (x86)", "\\ProgramData"})
            add_place(places.system_places_, drive + folder);
    }
    return places;
}

bool RedirectPlaces::forbids(std::string_view final_path) const {
    const std::string key = place_key(final_path);
    if (!is_absolute_place(key)) return true;
    if (key.size() <= 3) return true;  // a drive root
    if (key.starts_with("\\\\") && std::count(key.begin() + 2, key.end(), '\\') <= 1) return true;  // a share
    if (within_any(key, system_places_) || within_any(key, other_profiles_)) return true;
    // In a profiles folder, the profile a path lies in is the folder's child on its way: someone
    // else's unless it is one of the user's own.
    for (const auto& folder : profiles_folders_) {
        if (key.size() <= folder.size() + 1 || !within(key, folder)) continue;
        const size_t end = key.find('\\', folder.size() + 1);
        const std::string profile = key.substr(0, end);
        if (std::find(own_profiles_.begin(), own_profiles_.end(), profile) == own_profiles_.end())
            return true;
    }
    // An ancestor of any of these places holds them.
    for (const auto* list : {&own_profiles_, &other_profiles_, &profiles_folders_, &system_places_})
        for (const auto& place : *list)
            if (place != key && within(place, key)) return true;
    return false;
}

bool is_forbidden_redirect_target(std::string_view final_path) {
    return RedirectPlaces::read().forbids(final_path);
}

}  // namespace velmora::engine
