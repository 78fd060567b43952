// Elevation on the simulated machine: machine.json's "elevation" setting.
#include "platform/elevation.h"

#include <errno.h>

#include "platform/posix/machine_config.h"
#include "platform/posix/sim_machine.h"

namespace velmora::platform {

Result<bool> is_elevated() {
    auto config = sim::load_machine_config();
    // Without a readable machine there is no process token to open.
    if (!config) return config.error().with_context(std::string(kOpenTokenFailed));
    switch (config->elevation) {
        case sim::Elevation::Elevated: return true;
        case sim::Elevation::NotElevated: return false;
        case sim::Elevation::QueryFails: break;
    }
    return sim::os_error(EACCES).with_context(std::string(kTokenQueryFailed));
}

}  // namespace velmora::platform
