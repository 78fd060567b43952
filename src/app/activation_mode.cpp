#include "app/activation_mode.h"

namespace velmora::app {

// The journal activation is not wired in yet: the mode reports failure.
int run_activation_mode() { return 1; }

}  // namespace velmora::app
