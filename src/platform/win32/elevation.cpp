#include "platform/elevation.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace velmora::platform {

Result<bool> is_elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return win32::last_error().with_context(std::string(kOpenTokenFailed));
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof elevation;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    const DWORD err = ok ? 0 : GetLastError();
    CloseHandle(token);
    if (!ok) return win32::win_error(err).with_context(std::string(kTokenQueryFailed));
    return elevation.TokenIsElevated != 0;
}

}  // namespace velmora::platform
