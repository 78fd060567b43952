// SipHash with a chosen number of compression and finalisation rounds (SipHash-1-3 for quick
// content keys, SipHash-2-4 the standard form), fed as one byte stream over several calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::utils {

class SipHasher {
public:
    SipHasher(int compression_rounds, int finalization_rounds, uint64_t k0 = 0, uint64_t k1 = 0);

    void write(const void* bytes, size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u64_le(uint64_t value);
    uint64_t finish() const;

private:
    void compress(uint64_t m);

    int c_, d_;
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
    size_t tail_size_ = 0;
    uint64_t length_ = 0;
};

}  // namespace velmora::utils
