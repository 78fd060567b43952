// The profiles of this machine as the clean side sees them. The current user's own profile is
// USERPROFILE and the registered profile of the user this process runs as; every other
// registered profile is another account's, and so is every other folder in a folder profiles
// are made in (the folder holding each registered profile outside the Windows folder, and the
// system drive's Users), registered or not. Read once per scan, per clean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

struct ProfileFolders {
    std::vector<std::string> own;      // place keys (place_keys.h): text and final path
    std::vector<std::string> others;   // the other registered profiles
    std::vector<std::string> folders;  // the folders profiles are made in

    // Reads the environment and the registered profiles now.
    static ProfileFolders read();

    // True when `path` (its text; nothing resolved) lies at or below a profile's Desktop,
    // Documents, Pictures, Downloads, .ssh or .gnupg, or is a profile, a folder profiles are
    // made in, or holds one of these. Every profile counts alike, the current user's, another
    // account's, Public's.
    bool holds_private_folder(std::string_view path) const;
};

}  // namespace velmora::engine
