// Placeholder until the window host is wired in: start-up ends once logging is ready.
#include "app/shell_entry.h"

namespace velmora::app {

int run_shell(const StartupContext& /*context*/) { return 0; }

}  // namespace velmora::app
