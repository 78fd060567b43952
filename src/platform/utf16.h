// UTF-8 <-> UTF-16 conversion for on-disk and Windows names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

// Converts `units` UTF-16 little-endian code units starting at `bytes` to UTF-8.
// Unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(const uint8_t* bytes, size_t units);

// Same for units already in native order.
std::string utf16_to_utf8(std::u16string_view text);

// Converts UTF-8 to UTF-16; an invalid byte sequence becomes U+FFFD. NUL characters are kept.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace velmora::platform
