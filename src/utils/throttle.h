// An emit gate: passes at most one event per interval (16 ms) to the page, with a flush that
// always passes (for the final event of a stream).
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "utils/event_emitter.h"
#include "utils/json.h"
#include "utils/mono_clock.h"

namespace velmora::utils {

class Throttle {
public:
    static constexpr std::chrono::nanoseconds kInterval{16'000'000};

    explicit Throttle(EmitterRef app, const MonoClock& clock = steady_clock());

    // Emits the payload when at least the interval has passed since the last emit attempt;
    // otherwise drops it. Returns true when an emit was attempted.
    bool emit(std::string_view event, const Json& payload);

    // The same gate, with the caller's own report of a failed emit instead of the default warning.
    bool emit(std::string_view event, const Json& payload,
              const std::function<void(const Error&)>& on_failure);

    // True when an emit now would pass (for callers that build the payload only when needed).
    bool due() const;

    // Always emits.
    void flush(std::string_view event, const Json& payload);

private:
    EmitterRef app_;
    const MonoClock* clock_;
    MonoClock::time_point last_;
};

}  // namespace velmora::utils
