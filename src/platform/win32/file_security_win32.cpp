// The owner and access list of a file or folder, read from an open handle (see file_security.h).
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include "platform/file_security.h"
#include "platform/win32/handles.h"
#include "platform/win32/sid_text.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::last_error;
using win32::win_error;

// The allowing ACEs of a DACL. The kinds that carry the SID right after the mask (plain and
// conditional) name it; the object kinds keep an empty SID, which no test takes for an
// administrator.
Result<std::vector<AllowedAccess>> allowed_entries(PACL dacl) {
    std::vector<AllowedAccess> out;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return last_error();
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        const bool plain =
            header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const bool object = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                            header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
                            header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
        if (!plain && !object) continue;
        // Every allowing kind begins with the header and the access mask.
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        AllowedAccess entry;
        entry.mask = ace->Mask;
        entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (plain) {
            auto sid = win32::sid_text(const_cast<DWORD*>(&ace->SidStart));
            if (!sid) return sid.error();
            entry.sid = std::move(*sid);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

Result<FileSecurity> read_file_security(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return win_error(ERROR_INVALID_NAME);
    auto wide = win32::file_api_path(path);
    if (!wide) return wide.error();
    win32::Handle file(CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
    auto final_path = win32::final_path_of(file.get());
    if (!final_path) return final_path.error();

    PSID owner = nullptr;
    PACL dacl = nullptr;
    win32::LocalMemory descriptor;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc =
        GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return win_error(rc);
    descriptor.p = sd;

    FileSecurity out;
    out.final_path = std::move(*final_path);
    out.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (owner) {
        auto sid = win32::sid_text(owner);
        if (!sid) return sid.error();
        out.owner_sid = std::move(*sid);
    }
    if (!dacl) {
        out.null_dacl = true;
        return out;
    }
    auto allowed = allowed_entries(dacl);
    if (!allowed) return allowed.error();
    out.allowed = std::move(*allowed);
    return out;
}

}  // namespace velmora::platform
