// The stand-in's current user when machine.json names none: Windows always registers the user
// a process runs as, so a machine without "current_user_sid" stands for the user S-1-5-21-0-0-0-1000
// registered (HKLM ProfileList) at USERPROFILE's folder, and fixtures that name no user keep a
// registered profile. "current_user_sid": null stands for a process whose user cannot be told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/reg_hive.h"

namespace velmora::platform::sim {

inline constexpr std::string_view kDefaultUserSid = "S-1-5-21-0-0-0-1000";

// The folder the default user is registered at: USERPROFILE's value when machine.json has no
// "current_user_sid" key (and USERPROFILE is set); none otherwise.
std::optional<std::string> default_user_profile();

// The HKLM hive as a key below `parts` sees it: with the default user's ProfileList entry
// added (ProfileImagePath, REG_SZ) when there is a default user and the hive registers no
// profile for that SID. A hive without ProfileList shows the entry only to a key that names it
// (ProfileList itself stays missing); other keys see the hive unchanged.
std::shared_ptr<const Hive> with_default_user(std::shared_ptr<const Hive> hive,
                                              const std::vector<std::u16string>& parts);

}  // namespace velmora::platform::sim
