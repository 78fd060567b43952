// The records of the change-journal enumeration's output buffer (USN_RECORD_V2), read at the
// documented offsets.
#include <cstring>

#include "platform/little_endian.h"
#include "platform/ntfs.h"
#include "platform/unicode.h"

namespace velmora::platform {

namespace usn {

std::vector<uint8_t> enum_input(uint64_t start) {
    std::vector<uint8_t> in(32, 0);
    const uint64_t high = 0x7FFFFFFFFFFFFFFFull;
    const uint16_t version = 2;
    std::memcpy(in.data(), &start, 8);
    std::memcpy(in.data() + 16, &high, 8);
    std::memcpy(in.data() + 24, &version, 2);
    std::memcpy(in.data() + 26, &version, 2);
    return in;
}

NtfsStatus parse_enum_output(std::span<const uint8_t> returned, std::vector<IndexRecord>& records,
                             uint64_t& estimate) {
    const uint8_t* base = returned.data();
    const size_t end = returned.size();
    size_t r = 8;
    while (r < end && end - r >= kMinRecord) {
        const uint8_t* rec = base + r;
        uint32_t length = le32(rec);
        if (length < kMinRecord || length > end - r) break;
        uint16_t name_length = le16(rec + 56);
        uint16_t name_offset = le16(rec + 58);
        estimate += static_cast<uint64_t>(name_length) + 72;
        if (estimate > kMemoryLimit) return NtfsError::memory_limit(estimate, kMemoryLimit);
        // The name must lie inside the record, after the fixed part.
        if (name_offset >= kMinRecord && static_cast<uint32_t>(name_offset) + name_length <= length) {
            IndexRecord entry;
            entry.name = utf16le_to_utf8(rec + name_offset, name_length / 2);
            entry.frn = le64(rec + 8);
            entry.parent_frn = le64(rec + 16);
            entry.is_dir = (le32(rec + 52) & 0x10) != 0;
            records.push_back(std::move(entry));
        }
        r += length;
    }
    return NtfsStatus{};
}

}  // namespace usn

}  // namespace velmora::platform
