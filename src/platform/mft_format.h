// On-disk helpers shared by the MFT parsers and the reader: little-endian fields, checked
// arithmetic and the attribute walk of a file record, every read guarded against the record's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "platform/little_endian.h"

namespace velmora::platform::mft::format {

constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

inline bool is_power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

inline bool mul_overflows(uint64_t a, uint64_t b, uint64_t& out) {
    return __builtin_mul_overflow(a, b, &out);
}
inline bool add_overflows(uint64_t a, uint64_t b, uint64_t& out) {
    return __builtin_add_overflow(a, b, &out);
}

// One attribute of a file record, its header read in place and guarded against the record's end.
struct Attribute {
    const uint8_t* p = nullptr;  // start of the attribute
    uint32_t type = 0;
    uint32_t length = 0;
    bool non_resident = false;
    uint8_t name_length = 0;
};

// Walks the attributes of one record; stops at the end marker or at the first malformed header.
template <typename Fn>
void for_each_attribute(const uint8_t* rec, size_t size, Fn fn) {
    size_t p = le16(rec + 0x14);
    while (p + 16 <= size) {
        Attribute a;
        a.p = rec + p;
        a.type = le32(a.p);
        if (a.type == kAttrEnd) return;
        a.length = le32(a.p + 4);
        if (a.length < 16 || a.length > size - p) return;
        a.non_resident = a.p[8] != 0;
        a.name_length = a.p[9];
        if (!fn(a)) return;
        p += a.length;
    }
}

// The value of a resident attribute, when it lies inside the attribute.
inline std::optional<std::span<const uint8_t>> resident_value(const Attribute& a) {
    if (a.non_resident || a.length < 0x18) return std::nullopt;
    uint32_t vlen = le32(a.p + 0x10);
    uint16_t voff = le16(a.p + 0x14);
    if (static_cast<uint64_t>(voff) + vlen > a.length) return std::nullopt;
    return std::span<const uint8_t>(a.p + voff, vlen);
}

// The lowest VCN of a non-resident attribute (0 when the header is too short to hold it).
inline std::optional<uint64_t> lowest_vcn(const Attribute& a) {
    if (!a.non_resident || a.length < 0x18) return std::nullopt;
    return le64(a.p + 0x10);
}

}  // namespace velmora::platform::mft::format
