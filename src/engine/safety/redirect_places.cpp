#include "engine/safety/redirect_places.h"

#include <algorithm>

#include "engine/safety/place_keys.h"
#include "platform/accounts.h"
#include "platform/drives.h"
#include "platform/system_places.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

// What Windows keeps at a drive's top of other users and of itself (place keys, lower case): the
// previous installation with its profiles, the recycle bin (each account's folder its own) and
// the volume's own information.
bool in_windows_keeping(std::string_view key, std::string_view user_sid) {
    const auto parts = utils::winpath::components(key);
    if (parts.size() < 2 || !utils::winpath::is_bare_drive(parts[0])) return false;
    if (parts[1] == "windows.old" || parts[1] == "system volume information") return true;
    if (parts[1] != "$recycle.bin") return false;
    return parts.size() < 3 || user_sid.empty() || parts[2] != user_sid;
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
    if (auto sid = platform::current_user_sid()) places.user_sid_ = utils::to_lower_ascii(*sid);
    // The system's own folders as Windows names them, and by their usual names on its drive.
    if (auto system = platform::system_places()) {
        for (const std::string* place :
             {&system->windows, &system->program_files, &system->program_files_x86, &system->program_data})
            add_place(places.system_places_, *place);
        for (auto folder : {"\\Windows", "\\Program Files", "\\Program Files (x86)", "\\ProgramData"})
            add_place(places.system_places_, system->system_drive + folder);
    }
    return places;
}

bool RedirectPlaces::forbids(std::string_view final_path) const {
    const std::string key = place_key(final_path);
    if (!is_absolute_place(key)) return true;
    if (key.size() <= 3) return true;  // a drive root
    if (key.starts_with("\\\\") && std::count(key.begin() + 2, key.end(), '\\') <= 1) return true;  // a share
    if (place_within_any(key, system_places_) || place_within_any(key, other_profiles_)) return true;
    if (in_windows_keeping(key, user_sid_)) return true;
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

bool RedirectPlaces::refuses_landing(const Landing& landing) const {
    const std::string to = place_key(landing.to);
    if (forbids(to)) return true;
    if (place_within_any(to, own_profiles_)) {
        // From a link inside the profile, or from the registered profile path itself (a profile
        // moved with a junction where Windows registers it).
        const std::string link = place_key(landing.link);
        const bool registered =
            std::find(own_profiles_.begin(), own_profiles_.end(), link) != own_profiles_.end();
        return !registered && !place_within_any(place_key(landing.from), own_profiles_);
    }
    // Elsewhere: a folder of the user's own on a fixed drive (a cache or Downloads moved away).
    const auto parts = utils::winpath::components(to);
    if (user_sid_.empty() || parts.size() < 2 || !utils::winpath::is_bare_drive(parts[0])) return true;
    if (platform::drive_type(std::string(parts[0]) + "\\") != platform::kDriveFixed) return true;
    auto owner = platform::owner_sid(landing.to);
    return !owner || utils::to_lower_ascii(*owner) != user_sid_;
}

bool is_forbidden_redirect_target(std::string_view final_path) {
    return RedirectPlaces::read().forbids(final_path);
}

}  // namespace velmora::engine
