// The shell's asynchronous runtime: an executor for command bodies and a blocking pool for the
// blocking work inside them. Both grow on demand, so a body that waits for blocking work never
// keeps another call from running. Created on first use; lives until the process ends.
#pragma once

#include "utils/executor.h"

namespace velmora::app {

struct Runtime {
    Executor commands{"command", 1024};
    Executor blocking{"blocking", 512};
};

Runtime& shell_runtime();

}  // namespace velmora::app
