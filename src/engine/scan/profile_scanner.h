// The user profiles on C:: folders under C:\Users that Windows has registered (Active), folders
// no registration points to (OrphanDir, typically left behind by a deleted account), and
// registrations whose folder is gone (GhostEntry).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::engine {

enum class ProfileState { Active, OrphanDir, GhostEntry };

// "Active", "OrphanDir", "GhostEntry".
std::string_view profile_state_name(ProfileState state);

struct ProfileInfo {
    std::string path;
    ProfileState state = ProfileState::OrphanDir;
    std::optional<std::string> sid;
    // OrphanDir: the bytes deleting the folder would remove (measure_profile_size); null when
    // not measured, past its bounds, and in every other state.
    std::optional<uint64_t> size_bytes;
};

Json to_json(const ProfileInfo& info);

// One subkey of ProfileList: its name (the SID text) and its (expanded) ProfileImagePath.
struct ProfileRegistration {
    std::string sid;
    std::string path;
};

struct ProfileRegistrations {
    std::vector<ProfileRegistration> entries;
    // False when ProfileList or one of its subkeys could not be opened or the enumeration ended
    // early: then any folder may look unregistered.
    bool complete = true;
};

inline constexpr std::string_view kProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
inline constexpr std::string_view kUsersFolder = "C:\\Users";

// A ProfileImagePath of REG_EXPAND_SZ type expanded with the machine's own variables (the
// Windows folder and its drive first: machine_variables.h), never with the environment, which
// the user sets; a text naming a variable the machine lacks stays as written.
std::string expand_profile_image_path(std::string_view text);

enum class ProfileImageError {
    KeyUnreadable,  // the subkey could not be opened
    NoPath,         // it has no ProfileImagePath of a string type
};

// The profile path one ProfileList subkey (a SID text) registers, expanded.
Result<std::string, ProfileImageError> read_profile_image_path(std::string_view subkey);

// Reads the ProfileList subkeys in registry order. With `include_backups` the "<SID>.bak"
// subkeys (the registration Windows keeps of a damaged profile) are read too.
ProfileRegistrations read_profile_registrations(bool include_backups);

// The comparison key of a profile path: trailing backslashes removed, lower case.
std::string profile_path_key(std::string_view path);

enum class OrphanSizes { Measured, Skipped };

// The folders under C:\Users (minus the system's own and the current user's), then the ghosts.
// A registration names a folder as names_folder (profile_places.h) tells.
Result<std::vector<ProfileInfo>> scan_profiles(OrphanSizes sizes = OrphanSizes::Measured);

}  // namespace velmora::engine
