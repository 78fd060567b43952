// Test-only commands around Windows' own tools: how they are run, and waiting for the
// background work they do.
#pragma once

#include "app/command_context.h"

namespace velmora::harness {

// `harness_wait_background` {timeoutMs}: waits until no background tool work (the component-
// store analysis) is left, at most the time given; answers whether none is left.
void wait_background(app::CommandContext& ctx);

// `harness_tool_settings` {dismProgram, dismTimeoutSecs, vssTimeoutSecs, cleanupTimeoutSecs},
// each optional: how the tools are run from now on (the rest stays as it is).
void tool_settings(app::CommandContext& ctx);

}  // namespace velmora::harness
