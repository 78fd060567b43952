// Sizes in bytes added up: a sum that would pass 2^64-1 stays there instead of wrapping to a
// small number (a size read from a tool's text may already stand at the largest value).
#pragma once

#include <cstdint>

namespace velmora::utils {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// total += b, saturating.
constexpr void add_saturating(uint64_t& total, uint64_t b) {
    total = saturating_add(total, b);
}

}  // namespace velmora::utils
