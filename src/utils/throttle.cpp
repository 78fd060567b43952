/*
 * Compares the clock with the time of the last attempt and drops events that come too soon. Both
 * emit and flush move that time, while due only reads it.
 */
#include "utils/throttle.h"

#include <string>

#include "utils/log.h"

namespace velmora::utils {
namespace {
static constexpr std::string_view kLogTarget = "velmora::utils::throttle";
}

// Starting one interval in the past lets the first emit through. The clock is kept by pointer and
// must outlive the throttle.
Throttle::Throttle(EmitterRef app, const MonoClock& clock)
    : app_(std::move(app)), clock_(&clock), last_(clock.now() - kInterval) {}

bool Throttle::emit(std::string_view event, const Json& payload) {
    return emit(event, payload, [event](const Error& error) {
        VLOG_WARN("Failed to emit throttled event '" + std::string(event) + "': " + error.full_text());
    });
}

bool Throttle::emit(std::string_view event, const Json& payload,
                    const std::function<void(const Error&)>& on_failure) {
    const auto now = clock_->now();
    if (now - last_ < kInterval) return false;
    if (Status s = app_ ? app_->emit(event, payload) : Status(Error("no application handle")); !s) {
        on_failure(s.error());
    }
    // A failed attempt counts too, so a broken target is tried and reported by emit at most once
    // per interval.
    last_ = now;
    return true;
}

bool Throttle::due() const {
    return clock_->now() - last_ >= kInterval;
}

void Throttle::flush(std::string_view event, const Json& payload) {
    if (Status s = app_ ? app_->emit(event, payload) : Status(Error("no application handle")); !s) {
        VLOG_WARN("Failed to flush event '" + std::string(event) + "': " + s.error().full_text());
    }
    // An emit within 16 ms after a flush is dropped.
    last_ = clock_->now();
}

}  // namespace velmora::utils
