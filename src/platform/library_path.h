// The name under which a library that opens files by itself (SQLite) finds a Windows path.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// win32: the path itself, in UTF-8 (SQLite's Windows layer takes UTF-8 and widens it).
// posix: the host path of the simulated machine, a link at the name itself not followed. The
// file itself may be missing; its folder must exist.
Result<std::string> library_file_path(std::string_view path);

}  // namespace velmora::platform
