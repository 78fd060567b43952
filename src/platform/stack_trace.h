// The calling thread's stack, rendered as text.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::platform {

// One line per frame, innermost first: "  N: symbol [address]" (the symbol is "<unknown>" when
// the platform has no name for it). No line feed after the last line. `skip` frames of the
// caller are left out besides this function's own.
std::string capture_stack_trace(size_t skip = 0);

}  // namespace velmora::platform
