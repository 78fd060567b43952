// Whether the process runs with an elevated token.
//
// win32: TokenElevation of the process token. posix: the simulated machine's setting
// ("elevation" in machine.json: "elevated", "not_elevated" or "query_fails").
#pragma once

#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// The two ways the check fails; the error's message() is one of these, over the system error.
inline constexpr std::string_view kOpenTokenFailed = "OpenProcessToken 失败：无法获取当前进程访问令牌";
inline constexpr std::string_view kTokenQueryFailed = "GetTokenInformation 失败：无法查询 TokenElevation";

Result<bool> is_elevated();

}  // namespace velmora::platform
