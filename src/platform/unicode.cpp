#include "platform/unicode.h"

namespace velmora::platform {
namespace {

bool is_high_surrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-16 code units read by `unit_at(i)`, i < units, to UTF-8. With `strict`, an unpaired
// surrogate gives std::nullopt; otherwise it becomes U+FFFD.
template <typename UnitAt>
std::optional<std::string> utf16_units_to_utf8(size_t units, UnitAt unit_at, bool strict) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit_at(i);
        if (is_high_surrogate(u) && i + 1 < units) {
            uint32_t low = unit_at(i + 1);
            if (is_low_surrogate(low)) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (is_high_surrogate(u) || is_low_surrogate(u)) {
            if (strict) return std::nullopt;
            u = kReplacementCharacter;
        }
        append_utf8(out, u);
    }
    return out;
}

std::optional<std::u16string> utf8_units_to_utf16(std::string_view text, bool strict) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        Utf8Sequence s = read_utf8(text, i);
        char32_t cp = s.code_point;
        if (s.well_formed) {
            i += s.length;
        } else {
            if (strict) return std::nullopt;
            cp = kReplacementCharacter;
            ++i;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

Utf8Sequence read_utf8(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return {true, b0, 1};
    size_t n;
    char32_t cp;
    // The allowed range of the second byte; later bytes are plain continuation bytes.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // at most U+10FFFF
    } else {
        return {};
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= s.size() || byte(i + k) < lo || byte(i + k) > hi)
            return {false, kReplacementCharacter, k};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {true, cp, n};
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        Utf8Sequence s = read_utf8(bytes, i);
        if (!s.well_formed) return false;
        i += s.length;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
    return *utf8_units_to_utf16(text, false);
}

std::optional<std::u16string> utf8_to_utf16_strict(std::string_view text) {
    return utf8_units_to_utf16(text, true);
}

std::string utf16_to_utf8(std::u16string_view text) {
    return *utf16_units_to_utf8(
        text.size(), [text](size_t i) { return static_cast<uint32_t>(text[i]); }, false);
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
    return utf16_units_to_utf8(
        text.size(), [text](size_t i) { return static_cast<uint32_t>(text[i]); }, true);
}

std::string utf16le_to_utf8(const uint8_t* bytes, size_t units) {
    return *utf16_units_to_utf8(
        units,
        [bytes](size_t i) {
            return static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
        },
        false);
}

std::string utf16be_to_utf8(const uint8_t* bytes, size_t units) {
    return *utf16_units_to_utf8(
        units,
        [bytes](size_t i) {
            return (static_cast<uint32_t>(bytes[2 * i]) << 8) | static_cast<uint32_t>(bytes[2 * i + 1]);
        },
        false);
}

}  // namespace velmora::platform
