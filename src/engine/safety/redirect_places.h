// The places a link, a junction or a short name must never lead a deletion into: another
// user's profile, the system's own folders (the Windows folder, either Program Files folder,
// ProgramData, as Windows names them), drive roots, and what Windows keeps of other users and of
// itself at a drive's top (Windows.old, another account's recycle bin, System Volume
// Information). The current user's own profile is the registered profile of the user this
// process runs as (profile_folders.h); every other registered profile, and every other folder in
// a profiles folder, is someone else's.
//
// A link is judged where it lands as well (redirect_landing.h): the user's own programs can make
// junctions below the profile, and other accounts can make them in shared places such as
// ProgramData, so a landing counts only where the user could act anyway.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/safety/profile_folders.h"
#include "engine/safety/redirect_landing.h"

namespace velmora::engine {

class RedirectPlaces {
public:
    // Reads the system places and the registered profiles now.
    static RedirectPlaces read();
    // The same with the profiles already read.
    static RedirectPlaces read(const ProfileFolders& profiles);

    // True when `final_path` (a final path in plain form, "D:\a\b") lies in another user's
    // profile, in or below a system folder, is a drive root, or is an ancestor of one of
    // these places or of the current user's profile.
    bool forbids(std::string_view final_path) const;

    // True when a link on a path's way may not lead a deletion where it lands: at a drive root
    // or a share, anywhere forbids() names, into the current user's own profile from outside it
    // (a link in a place other accounts can write; the registered profile path itself excepted),
    // or, outside the own profile, anywhere but a
    // folder on a fixed drive that the process's user owns.
    bool refuses_landing(const Landing& landing) const;

private:
    std::vector<std::string> own_profiles_;      // normalised, text and final path
    std::vector<std::string> other_profiles_;    // the other registered profiles
    std::vector<std::string> profiles_folders_;  // the folders profiles are made in
    std::vector<std::string> system_places_;     // the Windows folder, Program Files, ProgramData
    std::string user_sid_;                       // lower case; empty when it cannot be told
};

// RedirectPlaces::read().forbids(final_path): whether a path whose final path is this may be
// touched after a link, a junction or a short name led there.
bool is_forbidden_redirect_target(std::string_view final_path);

}  // namespace velmora::engine
