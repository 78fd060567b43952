// The clean command: deletes what the user chose from the scan result and reports what happened.
#pragma once

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

// execute_clean {targets: [CleanTarget]} → CleanReport. One clean at a time.
void execute_clean(app::CommandContext& ctx);

// Whether a clean runs now.
bool clean_running();

}  // namespace velmora::commands
