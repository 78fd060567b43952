/*
 * Seeds four state words from the key, packs the written bytes into 64-bit words and mixes each
 * full word in. The way a stream is cut into writes does not change the hash, because a partial
 * word waits in tail_ for the next call. finish mixes copies of the state, so it can be read
 * mid-stream and writing can go on.
 */
#include "utils/siphash.h"

namespace velmora::utils {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1)
    : c_(compression_rounds),
      d_(finalization_rounds),
      v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher::compress(uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < c_; ++i) sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher::write(const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    length_ += size;
    for (size_t i = 0; i < size; ++i) {
        // The first byte takes the lowest bits whatever the machine's byte order: 01 then 02 gives
        // 0x0201.
        tail_ |= static_cast<uint64_t>(p[i]) << (8 * tail_size_);
        if (++tail_size_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    }
}

void SipHasher::write_u64_le(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes, sizeof bytes);
}

uint64_t SipHasher::finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most seven bytes wait in tail_, so the length's low byte has the top eight bits to
    // itself.
    const uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    for (int i = 0; i < c_; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < d_; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace velmora::utils
