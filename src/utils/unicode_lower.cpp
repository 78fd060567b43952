/*
 * Walks UTF-8 text one character at a time, mapping ASCII by arithmetic and the rest through
 * utf8proc. The two ASCII-only functions leave bytes above 0x7F alone and need no decoding.
 */
#include "utils/unicode_lower.h"

#include <utf8proc.h>

namespace velmora::utils {

std::string to_lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        if (*p < 0x80) {  // ASCII fast path
            char c = static_cast<char>(*p);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Only one byte is passed over, so a good character right after a bad byte is still read:
        // C3 41 keeps C3 and lower-cases 41 to "a".
        if (n <= 0) {  // not valid UTF-8: keep the byte
            out += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[8];
        // Handled apart because utf8proc_tolower returns a single code point and cannot yield two.
        if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE -> "i" + COMBINING DOT ABOVE
            out += "i\xCC\x87";
        } else {
            // The encoder writes no terminator, so the append relies on the returned length.
            utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
        }
        p += n;
        left -= n;
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so unequal sizes settle the answer and one index
    // serves both texts.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace velmora::utils
