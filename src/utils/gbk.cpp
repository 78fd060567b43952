#include "utils/gbk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/unicode.h"

namespace velmora::utils {
namespace {

#include "utils/gbk_table.inc"

using platform::append_utf8;
constexpr char32_t kReplacement = platform::kReplacementCharacter;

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
    for (size_t i = 0; i < bytes.size();) {
        // The maximal subpart of an ill-formed sequence becomes one replacement; the byte that
        // broke it is read again.
        platform::Utf8Sequence s = platform::read_utf8(bytes, i);
        append_utf8(out, s.well_formed ? s.code_point : kReplacement);
        i += s.length;
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t units = bytes.size() / 2;
    std::string out =
        big_endian ? platform::utf16be_to_utf8(data, units) : platform::utf16le_to_utf8(data, units);
    if (bytes.size() % 2) append_utf8(out, kReplacement);
    return out;
}

std::string decode_console_output(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), true);
    return decode_gbk(bytes);
}

}  // namespace velmora::utils
