// The clocks the file scanners read: wall time for file ages, a monotonic clock for time
// budgets. Tests hand in their own.
#pragma once

#include <functional>

#include "platform/clock.h"
#include "utils/mono_clock.h"

namespace velmora::engine {

struct ScanClock {
    std::function<platform::SystemTimePoint()> wall = platform::now;
    const utils::MonoClock* mono = &utils::steady_clock();
};

}  // namespace velmora::engine
