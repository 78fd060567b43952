// Whether a path is known to be gone. Only "file not found" and "path not found" (posix: ENOENT,
// ENOTDIR) say so: a path that cannot be looked at for another reason (access denied, a drive
// that is not ready, an unknown drive, an unreachable network path) may well exist.
#pragma once

#include <string_view>

namespace velmora::platform {

// True when looking the path up (links followed) fails because it does not exist.
bool path_is_missing(std::string_view path);

}  // namespace velmora::platform
