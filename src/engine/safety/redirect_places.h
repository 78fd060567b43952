// The places a link, a junction or a short name must never lead a deletion into: another
// user's profile, the system's own folders (the Windows folder, either Program Files folder,
// ProgramData) and drive roots. The current user's own profile is the final path of USERPROFILE
// and of the registered profile of the user this process runs as; every other registered
// profile, and every other folder in a profiles folder, is someone else's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/safety/profile_folders.h"

namespace velmora::engine {

class RedirectPlaces {
public:
    // Reads the environment and the registered profiles now.
    static RedirectPlaces read();
    // The same with the profiles already read.
    static RedirectPlaces read(const ProfileFolders& profiles);

    // True when `final_path` (a final path in plain form, "D:\a\b") lies in another user's
    // profile, in or below a system folder, is a drive root, or is an ancestor of one of
    // these places or of the current user's profile.
    bool forbids(std::string_view final_path) const;

private:
    std::vector<std::string> own_profiles_;      // normalised, text and final path
    std::vector<std::string> other_profiles_;    // the other registered profiles
    std::vector<std::string> profiles_folders_;  // the folders profiles are made in
    std::vector<std::string> system_places_;     // the Windows folder, Program Files, ProgramData
};

// RedirectPlaces::read().forbids(final_path): whether a path whose final path is this may be
// touched after a link, a junction or a short name led there.
bool is_forbidden_redirect_target(std::string_view final_path);

}  // namespace velmora::engine
