// Accounts and owners through the Win32 security API.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/accounts.h"
#include "platform/win32/sid_text.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::last_error;
using win32::LocalMemory;
using win32::sid_text;
using win32::win_error;

AccountKind kind_of(SID_NAME_USE use) {
    switch (use) {
        case SidTypeUser: return AccountKind::User;
        case SidTypeGroup: return AccountKind::Group;
        case SidTypeAlias: return AccountKind::Alias;
        case SidTypeWellKnownGroup: return AccountKind::WellKnownGroup;
        default: return AccountKind::Other;
    }
}

}  // namespace

Result<std::string> owner_sid(std::string_view path) {
    auto wide = win32::utf8_to_wide(path);
    if (!wide) return wide.error();
    // The entry itself: a link's own security, not its target's.
    HANDLE h = CreateFileW(wide->c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    PSID owner = nullptr;
    LocalMemory descriptor;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &sd);
    CloseHandle(h);
    if (rc != ERROR_SUCCESS) return win_error(rc);
    descriptor.p = sd;
    return sid_text(owner);
}

Result<Account> lookup_account_sid(std::string_view sid) {
    auto wide = win32::utf8_to_wide(sid);
    if (!wide) return wide.error();
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(wide->c_str(), &binary)) return last_error();
    LocalMemory binary_memory;
    binary_memory.p = binary;
    wchar_t name[256], domain[256];
    DWORD name_len = 256, domain_len = 256;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, binary, name, &name_len, domain, &domain_len, &use)) return last_error();
    std::wstring full = domain_len ? std::wstring(domain, domain_len) + L"\\" + std::wstring(name, name_len)
                                   : std::wstring(name, name_len);
    return Account{win32::wide_to_utf8_lossy(full), kind_of(use)};
}

Result<std::string> lookup_account_name(std::string_view name) {
    auto wide = win32::utf8_to_wide(name);
    if (!wide) return wide.error();
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_len = sizeof sid;
    wchar_t domain[256];
    DWORD domain_len = 256;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, wide->c_str(), sid, &sid_len, domain, &domain_len, &use))
        return last_error();
    return sid_text(sid);
}

Result<std::string> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
    alignas(TOKEN_USER) BYTE buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, buf, sizeof buf, &got);
    const DWORD err = GetLastError();
    CloseHandle(token);
    if (!ok) return win_error(err);
    return sid_text(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
}

}  // namespace velmora::platform
