// The size of drive C:, against which the scanners that report on it check the figures Windows'
// tools give them: a tool's figure larger than the whole drive cannot be true.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::engine {

// The total size of drive C: when `bytes` is larger than it; none when the figure fits or the
// drive's size cannot be read.
std::optional<uint64_t> beyond_system_drive(uint64_t bytes);

}  // namespace velmora::engine
