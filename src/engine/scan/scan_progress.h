// Scan progress: the process-wide scan state, the aggregation that folds the scanners'
// progress records into one "scan_progress" stream, the cancel watcher and `cancel_scan`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/scan/scan_model.h"
#include "engine/scan/scanner.h"
#include "utils/event_emitter.h"
#include "utils/mono_clock.h"

namespace velmora::engine {

// Whether a scan runs and whether a cancel was requested, kept as one atomic value so that
// starting a scan, requesting a cancel and ending a scan cannot interleave badly.
class ScanState {
public:
    // Idle -> Running with no cancel request. False when a scan runs already.
    bool try_start();
    // Running -> Idle (any cancel request is dropped with it).
    void finish();
    // Sets the cancel request when a scan runs. False when none runs.
    bool request_cancel();

    bool running() const;
    bool cancel_requested() const;

private:
    static constexpr uint8_t kRunning = 1;
    static constexpr uint8_t kCancel = 2;
    std::atomic<uint8_t> bits_{0};
};

// The process-wide scan state.
ScanState& scan_state();

// Emits the record under "scan_progress".
Status emit_scan_progress(EventEmitter& app, const ScanProgressEvent& event);

struct AggregationTiming {
    const utils::MonoClock* clock = &utils::steady_clock();
    std::chrono::milliseconds receive_timeout{100};
};

// Folds the progress records of `total` scanners into "scan_progress" events (at most one per
// 16 ms) until every sender is gone or the cancel flag is seen, then flushes the final event.
void progress_aggregation_task(ProgressReceiver receiver, EmitterRef app, CancelFlag cancel, uint32_t total,
                               AggregationTiming timing = {});

// Copies a cancel request of `state` into the scan's own flag, testing at once and then every
// 50 ms, until it did so or is stopped.
class CancelWatcher {
public:
    static constexpr std::chrono::milliseconds kPoll{50};

    CancelWatcher(CancelFlag flag, ScanState& state = scan_state());
    ~CancelWatcher();  // stops
    CancelWatcher(const CancelWatcher&) = delete;
    CancelWatcher& operator=(const CancelWatcher&) = delete;

    // Aborts the watcher and waits for its thread.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Sleeps without holding up the caller's other work; tests pass one that moves a clock.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct CancelWaitTiming {
    const utils::MonoClock* clock = &utils::steady_clock();
    Sleeper sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

// The command `cancel_scan`: requests the cancel, tells the page ("scan_cancelled") and waits
// until the scan has ended, at most about 5 s. Never fails.
void cancel_scan(EventEmitter* app, ScanState& state = scan_state(), CancelWaitTiming timing = {});

}  // namespace velmora::engine
