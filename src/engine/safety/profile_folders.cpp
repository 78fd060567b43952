#include "engine/safety/profile_folders.h"

#include <algorithm>
#include <array>

#include "engine/safety/place_keys.h"
#include "engine/scan/profile_scanner.h"
#include "platform/accounts.h"
#include "platform/environment.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

// The folders of a profile that hold the account's own files and keys (lower case).
constexpr std::array<std::string_view, 6> kPrivateNames = {"desktop",   "documents", "pictures",
                                                           "downloads", ".ssh",      ".gnupg"};

std::string env_text(std::string_view name) {
    return platform::env_var(name).value_or(std::string());
}

void add_unique(std::vector<std::string>& list, std::string key) {
    if (!key.empty() && std::find(list.begin(), list.end(), key) == list.end())
        list.push_back(std::move(key));
}

// `key` is the profile, holds it, or lies in one of its private folders.
bool touches_profile(std::string_view key, std::string_view profile) {
    if (place_within(profile, key)) return true;
    if (!place_within(key, profile) || key.size() == profile.size()) return false;
    const size_t start = profile.size() + (profile.back() == '\\' ? 0 : 1);
    const size_t end = key.find('\\', start);
    const std::string_view name = key.substr(start, end == std::string_view::npos ? end : end - start);
    return std::find(kPrivateNames.begin(), kPrivateNames.end(), name) != kPrivateNames.end();
}

}  // namespace

ProfileFolders ProfileFolders::read() {
    ProfileFolders p;
    add_place(p.own, env_text("USERPROFILE"));
    const auto sid = platform::current_user_sid();
    for (const auto& registration : read_profile_registrations(false).entries) {
        const bool own = sid && utils::to_lower_ascii(registration.sid) == utils::to_lower_ascii(*sid);
        add_place(own ? p.own : p.others, registration.path);
    }
    // An own profile named again among the others (a second registration of the same folder) is
    // still the user's own.
    std::erase_if(p.others, [&](const std::string& other) { return place_within_any(other, p.own); });
    // The service profiles below the Windows folder make no folder of it one profiles are made in.
    const std::string windows = place_key(env_text("SystemRoot"));
    for (const auto* list : {&p.own, &p.others}) {
        for (const auto& profile : *list) {
            if (windows.size() > 3 && place_within(profile, windows)) continue;
            add_unique(p.folders, parent_key(profile));
        }
    }
    const std::string drive = env_text("SystemDrive").empty() ? "C:" : env_text("SystemDrive");
    add_place(p.folders, drive + "\\Users");
    return p;
}

bool ProfileFolders::holds_private_folder(std::string_view path) const {
    const std::string key = place_key(path);
    if (!is_absolute_place(key)) return false;
    for (const auto* list : {&own, &others})
        for (const auto& profile : *list)
            if (touches_profile(key, profile)) return true;
    for (const auto& folder : folders) {
        if (place_within(folder, key)) return true;
        if (key.size() <= folder.size() + 1 || !place_within(key, folder)) continue;
        const std::string profile = key.substr(0, key.find('\\', folder.size() + 1));
        if (touches_profile(key, profile)) return true;
    }
    return false;
}

}  // namespace velmora::engine
