// Windows path text: splitting, joining and the comparison form every road compares paths in.
// Paths are Windows paths in UTF-8; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::utils::winpath {

inline bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// "C:" alone (a drive letter and a colon, nothing else).
bool is_bare_drive(std::string_view path);

// A drive as a command names it: "C:" or its root "C:\".
bool is_drive_text(std::string_view text);

// `dir` joined with `name` by a backslash (none added when `dir` already ends in a separator;
// a bare drive "C:" becomes its root "C:\").
std::string join(std::string_view dir, std::string_view name);

// The path's components split at "\" and "/", empty components dropped.
std::vector<std::string_view> components(std::string_view path);

// Component-by-component byte order (case-sensitive), as used to sort resolved paths.
int compare(std::string_view a, std::string_view b);

// Every "/" made "\".
std::string to_backslashes(std::string_view text);

// The bytes with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The comparison text of a path: "/" made "\", ill-formed UTF-8 replaced, lower-cased
// (Unicode), trailing "\" removed from a text longer than three characters.
std::string normalize_for_compare(std::string_view path);

}  // namespace velmora::utils::winpath
