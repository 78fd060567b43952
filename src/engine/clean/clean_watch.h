// The running clean as the end of the program sees it. When the window closes during a clean,
// the program waits for the clean to end, with no fixed total: each tool step ends at its own
// time-out with what it started, and a target's file work has its own bound. Only a step that
// outlives its bound ends the wait: the step that runs now (a target's file work, or one tool
// run) and since when, the tools it runs, the services it stopped and the targets it finished are
// what the watch keeps for that end.
//
// The clean's thread binds its watch (CleanWatch::Bind); the tool runners and the service switch
// report to the watch of their thread, so a tool run by anything else is not the clean's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clean/clean_model.h"

namespace velmora::platform {
class CapturedChild;
}

namespace velmora::engine {

// How long a step may take before the end of the program stops waiting for it (tests shorten
// both; the tools' own time-outs are the tool settings' cleanup_timeout_secs when set).
struct CleanWatchLimits {
    std::chrono::milliseconds file_step{std::chrono::minutes(10)};   // a target's own file work
    std::chrono::milliseconds tool_grace{std::chrono::seconds(60)};  // beyond a tool's time-out
};
CleanWatchLimits clean_watch_limits();
void set_clean_watch_limits(CleanWatchLimits limits);

// A tool's time-out as a clean runs it (DISM, vssadmin, powercfg, net): its own, unless the tool
// settings replace every heavy clean-up's time-out (engine/scan/system_tool_settings.h).
uint64_t clean_tool_timeout(uint64_t own_secs);

// What a clean finished so far, for its record when the program ends before it does.
struct FinishedTargets {
    std::vector<CleanLogEntry> entries;
    uint64_t freed_bytes = 0;
    uint32_t items_count = 0;
};

class CleanWatch {
public:
    // Becomes the process's running clean (one at a time); its first step is file work.
    CleanWatch();
    ~CleanWatch();
    CleanWatch(const CleanWatch&) = delete;
    CleanWatch& operator=(const CleanWatch&) = delete;

    // Binds the watch to the calling thread for the object's life.
    class Bind {
    public:
        explicit Bind(CleanWatch* watch);
        ~Bind();
        Bind(const Bind&) = delete;
        Bind& operator=(const Bind&) = delete;

    private:
        CleanWatch* previous_;
    };
    // The watch the calling thread works for, if any.
    static CleanWatch* of_this_thread();

    // A target, or the file work of a tool target after a tool, begins now.
    void begin_file_step();
    // A tool run begins: it may run `timeout_secs`, and is ended with its tree if the clean is
    // given up. False when the clean has been given up already (the tool must not run).
    bool begin_tool(platform::CapturedChild& child, uint64_t timeout_secs);
    // The tool run has ended (before its child object goes); the file work goes on.
    void end_tool();
    // The service switch: `<net> stop <service>` is about to run / `net start` has run.
    void service_stopping(std::string_view net, std::string_view service);
    void service_started(std::string_view service);
    // A target has ended with this entry (its freed bytes counted when it succeeded).
    void target_finished(const CleanLogEntry& entry, uint64_t freed_bytes);
    // How the clean's record is written from what it finished; set by the clean that keeps one.
    void set_recorder(std::function<void(const FinishedTargets&)> recorder);
    // The right to write the clean's record: true once, for the clean's own end or for the
    // end of the program, whichever asks first.
    bool claim_record();
    bool given_up() const;

    // The end of the program's side: the time at which the running step has outlived its bound.
    std::chrono::steady_clock::time_point step_deadline() const;
    // Gives the clean up: no tool starts any more, the running one ends with its tree, what was
    // finished is recorded (unless the clean recorded itself), and every service it stopped and
    // did not start again is started. Runs on the caller's thread.
    void give_up();

private:
    mutable std::mutex mutex_;
    std::condition_variable tool_ended_;
    CleanWatchLimits limits_;
    std::chrono::steady_clock::time_point step_began_;
    std::chrono::milliseconds step_bound_;
    platform::CapturedChild* tool_ = nullptr;
    std::vector<std::pair<std::string, std::string>> stopped_services_;  // (net, service)
    FinishedTargets finished_;
    std::function<void(const FinishedTargets&)> recorder_;
    bool record_claimed_ = false;
    bool given_up_ = false;
};

// The process's running clean, if any: the deadline of its step.
std::optional<std::chrono::steady_clock::time_point> running_clean_deadline();
// Gives up the process's running clean (see CleanWatch::give_up); false when none runs.
bool give_up_running_clean();

}  // namespace velmora::engine
