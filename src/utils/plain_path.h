// The one plain form of a Windows path that the clean side acts on: "X:\a\b" (forward slashes
// and trailing separators accepted). Everything Windows would map to another file is refused:
// "\\?\", "\\.\", "\??\" and UNC prefixes, "." and ".." components, empty components, a
// component ending in a dot or a space, control characters (NUL included), < > " | ? *, a ":"
// after the drive, and text that is not valid UTF-8.
#pragma once

#include <string_view>

namespace velmora::utils {

bool is_plain_windows_path(std::string_view path);

}  // namespace velmora::utils
