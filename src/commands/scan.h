// The commands `start_scan` and `cancel_scan`.
#pragma once

#include "app/command_context.h"

namespace velmora::commands {

// Argument `config` (ScanConfig, optional) -> ScanResult.
void start_scan(app::CommandContext& ctx);

// No arguments -> null; never fails.
void cancel_scan(app::CommandContext& ctx);

// A seam for the test harness: called by start_scan right after the scan has taken the running
// state, so that a test can hold a scan there and see what happens while one runs. The program
// never sets it.
using ScanStartedHook = void (*)();
void set_scan_started_hook(ScanStartedHook hook);

}  // namespace velmora::commands
