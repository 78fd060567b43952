#include "app/activation_mode.h"

#include "platform/ntfs.h"

namespace velmora::app {

// Creates the change journal on every fixed drive; the failure count is the only result (the
// activation's log lines are discarded, since no logging is set up in this mode).
int run_activation_mode() {
    return velmora::platform::activate_usn_on_fixed_drives() == 0 ? 0 : 1;
}

}  // namespace velmora::app
