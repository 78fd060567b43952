// UTF-8 and UTF-16 conversion for both lanes, under one of two policies for ill-formed input:
// strict (the conversion fails) or replace (U+FFFD stands for what could not be read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 sequence that starts at `bytes[i]` (i < bytes.size()).
struct Utf8Sequence {
    bool well_formed = false;
    char32_t code_point = kReplacementCharacter;  // when well-formed
    // Well-formed: the sequence's length. Ill-formed: the length of its longest start that could
    // still have begun a well-formed sequence, at least 1 (the "maximal subpart").
    size_t length = 1;
};
Utf8Sequence read_utf8(std::string_view bytes, size_t i);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16; NUL characters are kept. Replace: each byte that starts no well-formed
// sequence becomes U+FFFD. Strict: ill-formed UTF-8 gives no text.
std::u16string utf8_to_utf16(std::string_view text);
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view text);

// UTF-16 to UTF-8. Replace: unpaired surrogates become U+FFFD. Strict: an unpaired surrogate
// gives no text.
std::string utf16_to_utf8(std::u16string_view text);
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

// The same (replace) for `units` UTF-16 code units stored as little- or big-endian bytes.
std::string utf16le_to_utf8(const uint8_t* bytes, size_t units);
std::string utf16be_to_utf8(const uint8_t* bytes, size_t units);

}  // namespace velmora::platform
