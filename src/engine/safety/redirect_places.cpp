#include "engine/safety/redirect_places.h"

#include <algorithm>

#include "engine/safety/place_keys.h"
#include "platform/environment.h"

namespace velmora::engine {
namespace {

std::string env_text(std::string_view name) {
    return platform::env_var(name).value_or(std::string());
}

}  // namespace

RedirectPlaces RedirectPlaces::read() {
    return read(ProfileFolders::read());
}

RedirectPlaces RedirectPlaces::read(const ProfileFolders& profiles) {
    RedirectPlaces places;
    places.own_profiles_ = profiles.own;
    places.other_profiles_ = profiles.others;
    places.profiles_folders_ = profiles.folders;
    const std::string drive = env_text("SystemDrive").empty() ? "C:" : env_text("SystemDrive");
    for (auto name :
         {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData"})
        add_place(places.system_places_, env_text(name));
    for (auto folder : {"\\Windows", "\\Program Files", "\\Program Files (x86)", "\\ProgramData"})
        add_place(places.system_places_, drive + folder);
    return places;
}

bool RedirectPlaces::forbids(std::string_view final_path) const {
    const std::string key = place_key(final_path);
    if (!is_absolute_place(key)) return true;
    if (key.size() <= 3) return true;  // a drive root
    if (key.starts_with("\\\\") && std::count(key.begin() + 2, key.end(), '\\') <= 1) return true;  // a share
    if (place_within_any(key, system_places_) || place_within_any(key, other_profiles_)) return true;
    // In a profiles folder, the profile a path lies in is the folder's child on its way: someone
    // else's unless it is one of the user's own.
    for (const auto& folder : profiles_folders_) {
        if (key.size() <= folder.size() + 1 || !place_within(key, folder)) continue;
        const size_t end = key.find('\\', folder.size() + 1);
        const std::string profile = key.substr(0, end);
        if (std::find(own_profiles_.begin(), own_profiles_.end(), profile) == own_profiles_.end())
            return true;
    }
    // An ancestor of any of these places holds them.
    for (const auto* list : {&own_profiles_, &other_profiles_, &profiles_folders_, &system_places_})
        for (const auto& place : *list)
            if (place != key && place_within(place, key)) return true;
    return false;
}

bool is_forbidden_redirect_target(std::string_view final_path) {
    return RedirectPlaces::read().forbids(final_path);
}

}  // namespace velmora::engine
