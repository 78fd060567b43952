// A monotonic clock that tests can replace, so that time gates are tested without sleeping.
#pragma once

#include <atomic>
#include <chrono>

namespace velmora::utils {

class MonoClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    virtual ~MonoClock() = default;
    virtual time_point now() const = 0;
};

// The process's steady clock.
const MonoClock& steady_clock();

// A clock that moves only when told to.
class ManualClock final : public MonoClock {
public:
    explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1))
        : now_(start.time_since_epoch().count()) {}
    time_point now() const override { return time_point(duration(now_.load())); }
    void advance(duration d) { now_.fetch_add(d.count()); }

private:
    std::atomic<duration::rep> now_;
};

}  // namespace velmora::utils
