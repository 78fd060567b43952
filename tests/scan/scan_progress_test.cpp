#include "engine/scan/scan_progress.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

ScanProgressEvent msg(std::string source, uint64_t bytes, uint32_t items, bool complete,
                      std::string phase = "", std::string path = "") {
    return ScanProgressEvent{std::move(source), "sid",   12.0, std::move(path), items, bytes,
                             std::move(phase),  complete};
}

// A clock that moves by a fixed step each time it is read, so that every message lands in its
// own 16 ms window (or in none, with a step of 0).
class SteppingClock final : public utils::MonoClock {
public:
    explicit SteppingClock(duration step) : step_(step) {}
    time_point now() const override {
        now_ += step_;
        return now_;
    }

private:
    duration step_;
    mutable time_point now_{std::chrono::hours(1)};
};

struct Run {
    std::vector<Json> progress;  // the payloads of "scan_progress", in order
};

Run aggregate(const std::vector<ScanProgressEvent>& messages, uint32_t total, utils::MonoClock& clock,
              bool cancelled = false) {
    auto app = std::make_shared<testing::EventRecorder>();
    auto [tx, rx] = make_channel<ScanProgressEvent>();
    for (const auto& m : messages) EXPECT_TRUE(tx.send(m));
    tx.release();
    auto cancel = make_cancel_flag();
    cancel->store(cancelled);
    progress_aggregation_task(std::move(rx), app, cancel, total, {&clock, 100ms});
    Run run;
    for (const auto& e : app->named("scan_progress")) run.progress.push_back(e.payload);
    return run;
}

TEST(ProgressAggregation, FoldsPerSourceAndFreezesAtCompletion) {
    SteppingClock clock(20ms);
    auto run = aggregate(
        {
            msg("system", 100, 1, false, "正在扫描 A...", "A"),
            msg("system", 300, 3, true, "正在扫描 B...", "B"),
            msg("system", 50, 9, false),  // after completion: only the latest maps change
            msg("app", 7, 2, false, "", ""),
            msg("", 5, 1, false),  // counted under "unknown"
            msg("unknown", 6, 4, false),
        },
        3, clock);
    ASSERT_EQ(run.progress.size(), 7u);
    const Json& first = run.progress[0];
    EXPECT_EQ(first["source"], "orchestrator");
    EXPECT_EQ(first["session_id"], "sid");
    EXPECT_EQ(first["percent"], 0.0);
    EXPECT_EQ(first["found_bytes"], 100);
    EXPECT_EQ(first["phase"], "正在扫描 A...");
    EXPECT_EQ(first["current_path"], "A");
    EXPECT_EQ(first["is_complete"], false);

    EXPECT_NEAR(run.progress[1]["percent"].get<double>(), 100.0 / 3, 1e-9);
    EXPECT_EQ(run.progress[2]["found_bytes"], 300);
    EXPECT_EQ(run.progress[2]["scanned_items"], 3);
    EXPECT_EQ(run.progress[3]["found_bytes"], 307);
    EXPECT_EQ(run.progress[3]["phase"], "正在扫描 B...");  // empty texts keep the last ones
    EXPECT_EQ(run.progress[3]["current_path"], "B");
    EXPECT_EQ(run.progress[4]["found_bytes"], 312);
    EXPECT_EQ(run.progress[5]["found_bytes"], 313);  // "unknown" replaced 5 by 6

    const Json& last = run.progress.back();
    EXPECT_EQ(last["is_complete"], true);
    EXPECT_EQ(last["phase"], "扫描完成");
    EXPECT_EQ(last["current_path"], "");
    EXPECT_EQ(last["found_bytes"], 313);
    EXPECT_EQ(last["scanned_items"], 3 + 2 + 4);
}

TEST(ProgressAggregation, PercentTable) {
    struct Case {
        uint32_t total;
        std::vector<ScanProgressEvent> messages;
        double percent;
    };
    const Case cases[] = {
        {3, {msg("a", 0, 0, true), msg("b", 0, 0, true), msg("c", 0, 0, false)}, 200.0 / 3},
        {0, {msg("a", 0, 0, false)}, 100.0},
        {1, {msg("a", 0, 0, true), msg("b", 0, 0, true)}, 100.0},  // capped
        {2, {msg("a", 0, 0, true), msg("a", 0, 0, true)}, 50.0},   // a source completes once
    };
    for (const auto& c : cases) {
        SteppingClock clock(20ms);
        auto run = aggregate(c.messages, c.total, clock);
        ASSERT_GE(run.progress.size(), 2u);
        EXPECT_NEAR(run.progress[run.progress.size() - 2]["percent"].get<double>(), c.percent, 1e-9);
        EXPECT_NEAR(run.progress.back()["percent"].get<double>(), c.percent, 1e-9);
    }
}

TEST(ProgressAggregation, BuildGateLetsTheFirstMessageThroughThenWaits16ms) {
    utils::ManualClock frozen;
    auto run = aggregate({msg("a", 1, 1, false), msg("a", 2, 2, false), msg("a", 3, 3, true)}, 1, frozen);
    // The first message makes an event at once; the rest fall in the same instant; the final
    // event always comes.
    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[0]["found_bytes"], 1);
    EXPECT_EQ(run.progress[1]["found_bytes"], 3);
    EXPECT_EQ(run.progress[1]["is_complete"], true);
}

// A clock that returns the given readings in turn (then keeps the last one).
class ScriptedClock final : public utils::MonoClock {
public:
    explicit ScriptedClock(std::vector<int> ms) : ms_(std::move(ms)) {}
    time_point now() const override {
        int v = next_ < ms_.size() ? ms_[next_++] : ms_.back();
        return time_point(std::chrono::milliseconds(v));
    }

private:
    std::vector<int> ms_;
    mutable size_t next_ = 0;
};

TEST(ProgressAggregation, TheThrottleCanDropAnEventTheBuildGatePassed) {
    // Readings: build gate start, throttle start, then for each message the build gate's
    // instant and, when it passes, the throttle's own (taken after building).
    ScriptedClock clock({100, 100, /*m1*/ 100, 110, /*m2*/ 116, 120, /*m3*/ 117, /*flush*/ 130});
    auto run = aggregate({msg("a", 1, 1, false), msg("a", 2, 1, false), msg("a", 3, 1, false)}, 1, clock);
    ASSERT_EQ(run.progress.size(), 2u);  // m2 passed the build gate but the throttle dropped it
    EXPECT_EQ(run.progress[0]["found_bytes"], 1);
    EXPECT_EQ(run.progress[1]["found_bytes"], 3);
    EXPECT_EQ(run.progress[1]["is_complete"], true);
}

TEST(ProgressAggregation, CancelEndsTheLoopAtOnceWithTheCancelledPhase) {
    testing::LogRecorder log;
    SteppingClock clock(20ms);
    auto run = aggregate({msg("a", 100, 1, true), msg("b", 5, 1, false)}, 2, clock, /*cancelled=*/true);
    ASSERT_EQ(run.progress.size(), 1u);  // queued messages are discarded
    EXPECT_EQ(run.progress[0]["phase"], "扫描已取消");
    EXPECT_EQ(run.progress[0]["is_complete"], true);
    EXPECT_EQ(run.progress[0]["found_bytes"], 0);
    EXPECT_EQ(run.progress[0]["session_id"], "");
    EXPECT_TRUE(log.contains("ScanOrchestrator: cancellation detected in progress loop"));
}

TEST(ProgressAggregation, AScannerThatNeverCompletedIsNotACancellation) {
    SteppingClock clock(20ms);
    auto run = aggregate({msg("a", 1, 1, true), msg("b", 5, 1, false)}, 2, clock);
    EXPECT_EQ(run.progress.back()["phase"], "扫描完成");
    EXPECT_EQ(run.progress.back()["percent"], 50.0);
}

TEST(ProgressAggregation, CancelSeenWhileWaitingForMessages) {
    auto app = std::make_shared<testing::EventRecorder>();
    auto [tx, rx] = make_channel<ScanProgressEvent>();
    auto cancel = make_cancel_flag();
    std::thread canceller([&] {
        ASSERT_TRUE(tx.send(msg("a", 1, 1, false)));
        cancel->store(true);
    });
    progress_aggregation_task(std::move(rx), app, cancel, 1, {&utils::steady_clock(), 5ms});
    canceller.join();
    EXPECT_FALSE(tx.send(msg("a", 2, 2, false)));  // the receiver is gone: scanners stop
    EXPECT_EQ(app->named("scan_progress").back().payload["phase"], "扫描已取消");
}

TEST(ScanState, StartCancelAndFinishAsOneValue) {
    ScanState state;
    EXPECT_FALSE(state.request_cancel());  // nothing runs: no effect
    EXPECT_FALSE(state.cancel_requested());
    EXPECT_TRUE(state.try_start());
    EXPECT_FALSE(state.try_start());
    EXPECT_FALSE(state.cancel_requested());
    EXPECT_TRUE(state.request_cancel());
    EXPECT_TRUE(state.cancel_requested());
    EXPECT_FALSE(state.try_start());  // a refused start leaves the request alone
    EXPECT_TRUE(state.cancel_requested());
    state.finish();
    EXPECT_FALSE(state.running());
    EXPECT_FALSE(state.cancel_requested());
    EXPECT_TRUE(state.try_start());
    EXPECT_FALSE(state.cancel_requested());  // an old request does not reach the next scan
}

TEST(ScanState, ConcurrentStartsLetExactlyOneThrough) {
    ScanState state;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (state.try_start()) started.fetch_add(1);
            (void)state.request_cancel();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(state.cancel_requested());
}

TEST(CancelWatcher, CopiesAnEarlierRequestAtOnceAndAStopEndsIt) {
    ScanState state;
    ASSERT_TRUE(state.try_start());
    ASSERT_TRUE(state.request_cancel());
    auto flag = make_cancel_flag();
    {
        CancelWatcher watcher(flag, state);
        while (!flag->load()) std::this_thread::yield();
    }
    auto untouched = make_cancel_flag();
    state.finish();
    ASSERT_TRUE(state.try_start());
    {
        CancelWatcher watcher(untouched, state);
        watcher.stop();
    }
    EXPECT_FALSE(untouched->load());
}

TEST(CancelWatcher, SeesALaterRequest) {
    ScanState state;
    ASSERT_TRUE(state.try_start());
    auto flag = make_cancel_flag();
    CancelWatcher watcher(flag, state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(state.request_cancel());
    while (!flag->load()) std::this_thread::yield();
}

TEST(CancelScan, WithoutAScanChangesNothingAndSendsNoEvent) {
    testing::LogRecorder log;
    ScanState state;
    testing::EventRecorder app;
    cancel_scan(&app, state);
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(state.cancel_requested());
    EXPECT_TRUE(log.contains("[cancel_scan] 当前无扫描任务，忽略取消请求"));
}

TEST(CancelScan, DuringAScanEmitsAndWaitsForTheEnd) {
    testing::LogRecorder log;
    ScanState state;
    ASSERT_TRUE(state.try_start());
    testing::EventRecorder app;
    utils::ManualClock clock;
    int sleeps = 0;
    cancel_scan(&app, state, {&clock, [&](std::chrono::milliseconds d) {
                                  EXPECT_EQ(d, 50ms);
                                  if (++sleeps == 3) state.finish();  // the scan command ends
                                  clock.advance(d);
                              }});
    EXPECT_EQ(sleeps, 3);
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scan_cancelled");
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_TRUE(log.contains("[cancel_scan] 扫描任务已结束，取消完成"));
}

TEST(CancelScan, GivesUpAfterFiveSeconds) {
    testing::LogRecorder log;
    ScanState state;
    ASSERT_TRUE(state.try_start());
    testing::EventRecorder app;
    app.fail_emits(true);
    utils::ManualClock clock;
    int sleeps = 0;
    cancel_scan(&app, state, {&clock, [&](std::chrono::milliseconds d) {
                                  ++sleeps;
                                  clock.advance(d);
                              }});
    EXPECT_EQ(sleeps, 100);  // 4.95 s still waits; at 5.00 s it gives up
    EXPECT_TRUE(
        log.contains(log::Level::Error, "[cancel_scan] 发送 scan_cancelled 事件失败 error=window is gone"));
    EXPECT_TRUE(log.contains(log::Level::Warn, "[cancel_scan] 等待扫描任务结束超时（5s），按已完成处理"));
    EXPECT_TRUE(state.cancel_requested());
}

}  // namespace
}  // namespace velmora::engine
