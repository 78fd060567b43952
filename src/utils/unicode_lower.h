// Unicode lower-casing of UTF-8 text, the same in every build (simple per-character mapping
// from the Unicode character database, plus the one-to-many mapping of U+0130).
#pragma once

#include <string>
#include <string_view>

namespace velmora::utils {

// Lower-cases every character; bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

// Lower-cases ASCII letters only.
std::string to_lower_ascii(std::string_view text);

// True when the two texts are equal once their ASCII letters are lower-cased.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace velmora::utils
