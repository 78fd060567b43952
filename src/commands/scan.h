// The commands `start_scan` and `cancel_scan`.
#pragma once

#include "app/command_context.h"

namespace velmora::commands {

// Argument `config` (ScanConfig, optional) -> ScanResult.
void start_scan(app::CommandContext& ctx);

// No arguments -> null; never fails.
void cancel_scan(app::CommandContext& ctx);

}  // namespace velmora::commands
