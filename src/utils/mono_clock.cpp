#include "utils/mono_clock.h"

namespace velmora::utils {
namespace {
class SteadyClock final : public MonoClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const MonoClock& steady_clock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace velmora::utils
