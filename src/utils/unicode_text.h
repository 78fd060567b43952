// Small helpers on UTF-8 text counted in Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::utils {

// True for the code points Unicode calls White_Space.
bool is_unicode_whitespace(char32_t code_point);

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// The number of scalar values in well-formed UTF-8 text.
size_t count_chars(std::string_view text);

// The first `count` scalar values of well-formed UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, size_t count);

}  // namespace velmora::utils
