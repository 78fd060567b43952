// The "--activate-usn" mode: an elevated copy of the program activates the NTFS change journal
// on every fixed drive and exits. No logging, window or crash hook exists in this mode.
#pragma once

namespace velmora::app {

// 0 when activation succeeded on every fixed drive, else 1.
int run_activation_mode();

}  // namespace velmora::app
