// Which folder a profile path names. ProfileList, USERPROFILE and the folders under C:\Users
// may spell one folder in many ways ("C:\Documents and Settings\bob" through the junction every
// Windows has, "C:/Users/bob", "\\?\C:\Users\bob", "C:\Users\bob\.", a trailing blank), so paths
// are compared by the folder they reach, and by text only where a path reaches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace velmora::engine {

// The plain form of a path: blanks around it dropped, "/" as "\", a leading "\\?\" dropped,
// repeated "\" collapsed, "." components dropped and trailing blanks and dots of the others,
// no trailing "\" (a drive root keeps its own). Letter case is kept.
std::string plain_profile_path(std::string_view path);

// A path as it is compared.
struct ProfilePlace {
    std::string key;   // the plain form in lower case
    std::string name;  // its last component in lower case (empty for a drive root)
    std::optional<platform::FileIdentity> identity;  // the folder it reaches, when it reaches one
};

// Looks the plain form up (only a path with a drive letter: nothing else is opened).
ProfilePlace profile_place(std::string_view path);

// True when `registered` names the folder `folder`: the same folder when both reach one;
// otherwise (one of them reaches nothing) when the keys are equal or the last components are.
bool names_folder(const ProfilePlace& registered, const ProfilePlace& folder);

}  // namespace velmora::engine
