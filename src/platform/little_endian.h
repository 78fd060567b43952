// Little-endian fields of on-disk and driver structures (MFT records, change-journal records),
// read and written in place. Both targets are little-endian hosts.
#pragma once

#include <cstdint>
#include <cstring>

namespace velmora::platform {

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void put64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

}  // namespace velmora::platform
