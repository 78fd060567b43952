#include "utils/gbk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora::utils {
namespace {

#include "utils/gbk_table.inc"

constexpr char32_t kReplacement = 0xFFFD;

// The code point of a four-byte sequence's pointer, or 0 when it names none.
char32_t four_byte_code_point(uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    if (pointer >= 189000) return 0x10000 + (pointer - 189000);
    const GbRange* it = std::upper_bound(std::begin(kGbRanges), std::end(kGbRanges), pointer,
                                         [](uint32_t p, const GbRange& r) { return p < r.pointer; });
    if (it == std::begin(kGbRanges)) return 0;
    --it;
    return it->code_point + (pointer - it->pointer);
}

bool in(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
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

std::string decode_gbk(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    size_t i = 0;
    const size_t n = bytes.size();
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    while (i < n) {
        const uint8_t b1 = at(i);
        if (b1 < 0x80) {
            out.push_back(static_cast<char>(b1));
            ++i;
            continue;
        }
        if (b1 == 0x80) {
            append_utf8(out, 0x20AC);
            ++i;
            continue;
        }
        if (b1 == 0xFF) {
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        // b1 is a lead byte 0x81..0xFE.
        if (i + 1 >= n) {
            append_utf8(out, kReplacement);
            break;
        }
        const uint8_t b2 = at(i + 1);
        if (in(b2, 0x30, 0x39)) {
            // A four-byte sequence: lead, digit, lead-range byte, digit.
            if (i + 2 >= n) {
                append_utf8(out, kReplacement);
                break;
            }
            const uint8_t b3 = at(i + 2);
            if (!in(b3, 0x81, 0xFE)) {
                // The second and third bytes are read again on their own.
                append_utf8(out, kReplacement);
                i += 1;
                continue;
            }
            if (i + 3 >= n) {
                append_utf8(out, kReplacement);
                break;
            }
            const uint8_t b4 = at(i + 3);
            if (!in(b4, 0x30, 0x39)) {
                append_utf8(out, kReplacement);
                i += 1;
                continue;
            }
            const uint32_t pointer =
                (b1 - 0x81u) * 12600u + (b2 - 0x30u) * 1260u + (b3 - 0x81u) * 10u + (b4 - 0x30u);
            const char32_t cp = four_byte_code_point(pointer);
            append_utf8(out, cp ? cp : kReplacement);
            i += 4;
            continue;
        }
        if (in(b2, 0x40, 0x7E) || in(b2, 0x80, 0xFE)) {
            const uint32_t offset = b2 < 0x7F ? 0x40 : 0x41;
            const uint32_t pointer = (b1 - 0x81u) * 190u + (b2 - offset);
            append_utf8(out, kGbkTwoByte[pointer]);
            i += 2;
            continue;
        }
        // An invalid trail byte: an ASCII byte is read again, anything else is consumed.
        append_utf8(out, kReplacement);
        i += b2 < 0x80 ? 1 : 2;
    }
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int needed = 0;
        char32_t cp = 0;
        uint8_t lower = 0x80, upper = 0xBF;
        if (in(b, 0xC2, 0xDF)) {
            needed = 1;
            cp = b & 0x1F;
        } else if (in(b, 0xE0, 0xEF)) {
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
            needed = 2;
            cp = b & 0x0F;
        } else if (in(b, 0xF0, 0xF4)) {
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
            needed = 3;
            cp = b & 0x07;
        } else {
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool bad = false;
        for (int k = 0; k < needed; ++k, ++j) {
            if (j >= n) {
                bad = true;
                break;
            }
            const uint8_t c = static_cast<uint8_t>(bytes[j]);
            if (c < lower || c > upper) {
                bad = true;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (bad) {
            // The maximal valid subpart becomes one replacement; the offending byte is read again.
            append_utf8(out, kReplacement);
            i = j;
            continue;
        }
        append_utf8(out, cp);
        i = j;
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t k) -> char16_t {
        const auto a = static_cast<uint8_t>(bytes[k]);
        const auto b = static_cast<uint8_t>(bytes[k + 1]);
        return big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    };
    size_t i = 0;
    const size_t n = bytes.size();
    while (i + 1 < n) {
        const char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n) {
                const char16_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < n) append_utf8(out, kReplacement);
    return out;
}

std::string decode_console_output(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), true);
    return decode_gbk(bytes);
}

}  // namespace velmora::utils
