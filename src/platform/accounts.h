// Accounts and owners: who owns a folder, whether a security identifier or a name is still an
// account of this machine, and who the current user is.
//
// win32: GetNamedSecurityInfoW (owner), LookupAccountSidW, LookupAccountNameW, the process
// token's user (TokenUser), SIDs as texts through ConvertSidToStringSidW/ConvertStringSidToSidW.
// posix: the simulated machine's machine.json:
//   "accounts": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001", "kind": "user"}, ...]
//                                   kind: "user", "group", "alias", "well_known_group"
//   "current_user_sid": "S-1-5-21-1-2-3-1001"
//   "folder_owners": {"C:\\Users\\old": "S-1-5-21-1-2-3-1002"}   (files too; default: Administrators)
// Lookups that find nothing fail with 1332 (ERROR_NONE_MAPPED) on both lanes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

inline constexpr int kNoneMapped = 1332;

enum class AccountKind { User, Group, Alias, WellKnownGroup, Other };

struct Account {
    std::string name;  // "DOMAIN\name" when the account has a domain, else the name
    AccountKind kind = AccountKind::Other;
};

// The owner of the file or folder itself (a link is not followed), as a SID text.
Result<std::string> owner_sid(std::string_view path);

// The account a SID text names.
Result<Account> lookup_account_sid(std::string_view sid);

// The SID text of the account with this name.
Result<std::string> lookup_account_name(std::string_view name);

// The SID text of the user this process runs as.
Result<std::string> current_user_sid();

}  // namespace velmora::platform
