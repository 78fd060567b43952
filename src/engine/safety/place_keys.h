// The comparison keys of places the clean side keeps in lists (profiles, system folders): the
// comparison text with repeated separators collapsed, and the tests on them. Only add_place
// touches the file system (to add a place's final path beside its text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// normalize_for_compare with repeated separators collapsed (a leading "\\" of a network path
// kept) and no trailing separator but a drive root's.
std::string place_key(std::string_view path);

// A drive letter with its root separator, or a network path.
bool is_absolute_place(std::string_view path);

// `inner` equals `outer` or lies below it (both place keys).
bool place_within(std::string_view inner, std::string_view outer);
bool place_within_any(std::string_view inner, const std::vector<std::string>& places);

// Adds the place's key and, where it exists, its final path's; nothing for a relative or empty
// text, nor twice.
void add_place(std::vector<std::string>& list, std::string_view path);

// The folder holding the place ("c:\users\u" -> "c:\users"); empty for a drive root and a
// folder directly in one.
std::string parent_key(std::string_view key);

}  // namespace velmora::engine
