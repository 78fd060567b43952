// The command `report_event`: usage events named by the page.
#pragma once

#include "app/command_context.h"

namespace velmora::commands {

// Arguments `event` (text, required) and `meta` (JSON object, optional) -> null.
void report_event(app::CommandContext& ctx);

}  // namespace velmora::commands
