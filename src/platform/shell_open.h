// Showing a folder, or a file selected in its folder, in the Windows file manager.
//
// win32: ShellExecuteW with the verb "explore"; explorer.exe started by its full path.
// posix: each request is appended as one line to "opened.log" at the simulated machine's root:
// "explore\t<path>" or "select\t<path>".
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// Opens the folder with the verb "explore" and returns ShellExecuteW's value (greater than 32
// on success, else the failure code). An error only when the call could not be made at all.
Result<int64_t> shell_explore(std::string_view path);

// Starts the file manager with the item selected (explorer.exe /select,"<path>"), without
// waiting for it. The path is passed whole: a comma or blank in it cannot split it.
Status explorer_select(std::string_view path);

}  // namespace velmora::platform
