/*
 * Works on UTF-8 in place by telling lead bytes from continuation bytes, and decodes code points
 * only where trimming must recognise white space. The trimmed and shortened texts are views into
 * the caller's memory, so that memory must outlive them.
 */
#include "utils/unicode_text.h"

#include <cstdint>

namespace velmora::utils {
namespace {

// Continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool is_continuation(char c) {
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// Decodes the scalar value starting at `i` of well-formed UTF-8 and its length.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    const auto b = static_cast<uint8_t>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text counts as one byte, which keeps the reads below in
    // bounds.
    if (i + len > s.size()) {
        len = 1;
        return b;
    }
    // The lead byte gives its low bits and each later byte adds six: E3 80 80 becomes 3, 0xC0,
    // then 0x3000, the ideographic space.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = 0;
        if (!is_unicode_whitespace(decode_at(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back to the lead byte of the last character, but not past `begin`.
        size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        size_t len = 0;
        if (!is_unicode_whitespace(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

size_t count_chars(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string_view first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    size_t seen = 0;
    while (i < text.size()) {
        if (!is_continuation(text[i])) {
            // Cutting where the next character starts keeps the last one whole: two characters of
            // "aéb" take three bytes.
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
        ++i;
    }
    return text;
}

}  // namespace velmora::utils
