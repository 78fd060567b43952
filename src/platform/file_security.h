// Who owns a file or folder and which rights its access list grants, read from a handle opened
// on the entry (links followed), together with where that handle really is.
//
// win32: CreateFileW (READ_CONTROL | FILE_READ_ATTRIBUTES, all sharing, backup semantics),
// GetFileInformationByHandle, GetFinalPathNameByHandleW, GetSecurityInfo (owner and DACL),
// each ACE of the DACL.
// posix: the simulated machine's machine.json:
//   "folder_owners": {"C:\\Users\\old": "S-1-5-21-1-2-3-1002"}   the owner (default: Administrators)
//   "writable_by_users": ["C:\\SomeApp", "D:\\Games"]   these and everything below them grant
//                                                       Authenticated Users Modify
// Every entry grants SYSTEM and Administrators full control and Users read and execute; a drive
// root also lets Authenticated Users create folders in it (and gives them Modify on what is
// created below, inherit-only), as Windows sets up a volume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Access rights as they stand in an ACE.
inline constexpr uint32_t kRightAddFile = 0x2;       // FILE_WRITE_DATA / FILE_ADD_FILE
inline constexpr uint32_t kRightAddSubfolder = 0x4;  // FILE_APPEND_DATA / FILE_ADD_SUBDIRECTORY
inline constexpr uint32_t kRightDeleteChild = 0x40;  // FILE_DELETE_CHILD
inline constexpr uint32_t kRightDelete = 0x10000;    // DELETE
inline constexpr uint32_t kRightWriteDac = 0x40000;  // WRITE_DAC
inline constexpr uint32_t kRightWriteOwner = 0x80000;
inline constexpr uint32_t kRightGenericAll = 0x10000000;
inline constexpr uint32_t kRightGenericWrite = 0x40000000;

// One ACE that allows: the account it names (a SID text; empty when the ACE's kind carries no
// plain SID), the rights and whether it only passes on to what is created below
// (INHERIT_ONLY_ACE).
struct AllowedAccess {
    std::string sid;
    uint32_t mask = 0;
    bool inherit_only = false;
};

struct FileSecurity {
    std::string final_path;  // where the opened handle really is, in plain form ("C:\a\b")
    bool is_directory = false;
    std::string owner_sid;               // empty when the descriptor names no owner
    bool null_dacl = false;              // no access list at all: everyone may do everything
    std::vector<AllowedAccess> allowed;  // every allowing ACE, in order (denying ones are left out)
};

// The security of the entry at `path`, links followed. Errors: 2, 3, 5 and what else the system
// says.
Result<FileSecurity> read_file_security(std::string_view path);

}  // namespace velmora::platform
