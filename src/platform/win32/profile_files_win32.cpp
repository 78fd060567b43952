// The profile clean-up's file calls through the Win32 API.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/profile_files.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::file_api_path;
using win32::last_error;

constexpr DWORD kNameSurrogateBit = 0x20000000;

}  // namespace

Result<bool> is_name_surrogate(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(wide->c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    FindClose(h);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return (data.dwReserved0 & kNameSurrogateBit) != 0;
}

Status create_private_directory(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    // Protected (no inherited entries): full control for SYSTEM and Administrators, passed on
    // to everything created inside.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &sd, nullptr))
        return last_error();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const BOOL ok = CreateDirectoryW(wide->c_str(), &sa);
    const DWORD err = GetLastError();
    LocalFree(sd);
    if (!ok) return win32::win_error(err);
    return ok_status();
}

Result<bool> is_file_held(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return true;
        return win32::win_error(err);
    }
    CloseHandle(h);
    return false;
}

Result<FileIdentity> path_identity(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) return win32::win_error(err);
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        info.nNumberOfLinks};
}

}  // namespace velmora::platform
