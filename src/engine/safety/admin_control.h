// Whether only administrators can change what a path names. The elevated program asks this
// before it starts a program with its own rights, and before it takes a missing folder for proof
// that a program was removed: a place any other account may change is the user's input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_security.h"

namespace velmora::engine {

// SYSTEM, Administrators or TrustedInstaller (the SID text's letters in any case): the accounts
// whose files no standard user can replace.
bool is_admin_sid(std::string_view sid);

// True when an allowing ACE that applies to the entry itself (inherit-only ones pass only to
// what is created below) gives an account that is no administrator any of `rights`, the generic
// rights counted as the file rights they stand for. A NULL DACL gives everyone everything.
bool grants_others(const platform::FileSecurity& security, uint32_t rights);

struct ControlVerdict {
    bool admin_only = false;
    std::string final_path;  // where the path leads, when that could be read
    std::string reason;      // why it is not admin-only, for the log
};

// An existing file or folder that only administrators can change: owned by an administrator,
// its ACL lets no other account write, append, delete or change its ACL or owner; its folder is
// owned alike and lets no other account add files or folders or delete in it; and every folder
// above is owned by an administrator and lets no other account delete it, delete in it or change
// its ACL or owner. Read through handles on the path's final path; a path that leads off a
// drive letter (a network share) is never admin-only.
ControlVerdict judge_admin_control(std::string_view path);

// For a path that does not exist: true when its nearest existing ancestor is owned by an
// administrator and lets no other account create or delete in it, so that no other account can
// have made the path vanish. False when no ancestor can be read or the path has no drive.
bool vanished_under_admin_control(std::string_view path);

}  // namespace velmora::engine
