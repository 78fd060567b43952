// The calling thread's stack, rendered as text.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::platform {

// One line per frame, innermost first: "  N: symbol [address]" (the symbol is "<unknown>" when
// the platform has no name for it). No line feed after the last line. `skip` frames of the
// caller are left out besides this function's own; when `start_at` (a code address) is one of
// the frames, every frame before it is left out too (a fault handler starts at the fault).
std::string capture_stack_trace(size_t skip = 0, const void* start_at = nullptr);

}  // namespace velmora::platform
