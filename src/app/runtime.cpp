#include "app/runtime.h"

namespace velmora::app {

Runtime& shell_runtime() {
    // Never destroyed: command tasks may still be running when the process ends.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace velmora::app
