// The snapshot-pile detection command.
#pragma once

#include <cstdint>

#include "utils/result.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

// The MB count of the argument: a finite, non-negative number (negative zero included), the
// fraction cut off, values beyond the largest count saturating. The error is the page's text.
Result<uint64_t> min_total_mb_from(double value);

void detect_snapshot_dirs_command(app::CommandContext& ctx);

}  // namespace velmora::commands
