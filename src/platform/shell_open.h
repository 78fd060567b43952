// Showing a folder, or an item selected in its folder, in the Windows file manager: the Windows
// folder's explorer.exe started by its full path (CreateProcessW) with the path as one quoted
// argument, never through a shell verb, whose command the user's own class registrations
// would choose. Neither call waits for the file manager.
//
// posix: each request is appended as one line to "opened.log" at the simulated machine's root:
// "explore\t<path>" or "select\t<path>".
#pragma once

#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// Opens the folder: explorer.exe "<folder>".
Status explorer_open(std::string_view folder);

// Shows the item selected in its folder: explorer.exe /select,"<path>". The path is passed
// whole: a comma or blank in it cannot split it.
Status explorer_select(std::string_view path);

}  // namespace velmora::platform
