// The end of the shell: when the window goes while a clean runs, the clean is let finish before
// the shell returns (and with it the process), however long it runs, unless one of its steps
// outlives its bound; no clean starts afterwards. The window run is injected: it starts a
// stand-in clean (holding the clean's running state and a watch, as the clean command does) and
// returns at once, as the window does when it is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/shell_entry.h"
#include "commands/clean.h"
#include "engine/clean/clean_watch.h"
#include "utils/log.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

class LogLines : public log::Sink {
public:
    void write(const log::Event& event) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({event.level, std::string(event.message)});
    }
    bool has(log::Level level, std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& [l, m] : lines_)
            if (l == level && m == text) return true;
        return false;
    }
    size_t count(log::Level level) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.first == level;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<log::Level, std::string>> lines_;
};

// The stand-in clean: takes the running state and a watch (as the clean command does), tells
// that it runs, then works in steps of `step` (each one a new target) until `total` has passed or
// it is released; a step of `stall` never ends by itself.
struct StandInClean {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool held = false;
    bool released = false;
    std::atomic<bool> ended{false};
    std::atomic<bool> recorded_itself{false};
    std::chrono::milliseconds step{0};
    std::chrono::milliseconds total{0};
    std::vector<engine::FinishedTargets> records;  // what the end of the program recorded
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            commands::CleanSlot slot;
            engine::CleanWatch watch;
            watch.set_recorder([this](const engine::FinishedTargets& f) { records.push_back(f); });
            watch.target_finished({"C:\\done", 5, engine::CleanResult::Success, std::nullopt, "r", "c"}, 5);
            std::unique_lock lock(mutex);
            started = true;
            held = slot.held();
            cv.notify_all();
            if (!held) return;
            const auto until = std::chrono::steady_clock::now() + total;
            while (!released && std::chrono::steady_clock::now() < until) {
                watch.begin_file_step();
                cv.wait_for(lock, step, [&] { return released; });
            }
            ended = !released;
            recorded_itself = watch.claim_record();
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return started; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }
};

StandInClean* g_clean = nullptr;

const unsigned char kNoBytes[1] = {0};
const EmbeddedAsset kPage[] = {{"/index.html", kNoBytes, 0, 0}};

Result<AppContext> build_context() {
    return build_app_context_from(kPage, "test");
}

// The window opens, a clean is started from it, and the user closes the window.
Result<int> window_closed_during_clean(const AppContext&, platform::CallHandler) {
    if (g_clean) g_clean->start();
    return 0;
}

class ShellEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log::install_sink(&lines_));
        g_clean = &clean_;
    }
    void TearDown() override {
        clean_.release();
        g_clean = nullptr;
        install_shell_platform({});
        commands::reopen_cleans_for_tests();
        engine::set_clean_watch_limits({});
        log::uninstall_sink_for_tests();
    }

    int run(std::chrono::milliseconds file_step) {
        engine::CleanWatchLimits limits;
        limits.file_step = file_step;
        engine::set_clean_watch_limits(limits);
        install_shell_platform({&build_context, &window_closed_during_clean});
        return run_shell(StartupContext{});
    }

    LogLines lines_;
    StandInClean clean_;
};

constexpr std::string_view kGivenUp = "清理未在限定时间内结束，已记录已完成的项目并退出";

// No fixed total: a clean whose every step keeps within its bound is waited for to its end,
// however long it runs.
TEST_F(ShellEnd, ACleanRunningWhenTheWindowClosesEndsBeforeTheShell) {
    clean_.step = 50ms;
    clean_.total = 800ms;  // many times the bound of one step
    EXPECT_EQ(run(300ms), 0);
    ASSERT_TRUE(clean_.held);
    EXPECT_TRUE(clean_.ended);
    EXPECT_FALSE(commands::clean_running());
    EXPECT_TRUE(lines_.has(log::Level::Info, "窗口已关闭，清理仍在进行，等待其完成后退出"));
    EXPECT_TRUE(lines_.has(log::Level::Info, "清理已结束，程序退出"));
    EXPECT_EQ(lines_.count(log::Level::Warn), 0u);
    clean_.release();
    EXPECT_TRUE(clean_.recorded_itself);  // its own record, not the end's
    EXPECT_TRUE(clean_.records.empty());

    // Nothing starts a clean after the window has gone.
    commands::CleanSlot late;
    EXPECT_EQ(late.admission(), commands::CleanSlot::Admission::Closed);
}

// A step that outlives its bound ends the wait: what was finished is recorded once, the clean
// goes no further and the shell ends with the warning.
TEST_F(ShellEnd, AStepPastItsBoundIsGivenUpAndWhatFinishedIsRecorded) {
    clean_.step = 1h;  // one step that never ends
    clean_.total = 1h;
    EXPECT_EQ(run(150ms), 0);
    ASSERT_TRUE(clean_.held);
    EXPECT_FALSE(clean_.ended);
    EXPECT_TRUE(commands::clean_running());
    EXPECT_TRUE(lines_.has(log::Level::Warn, kGivenUp));
    EXPECT_FALSE(lines_.has(log::Level::Info, "清理已结束，程序退出"));
    ASSERT_EQ(clean_.records.size(), 1u);
    ASSERT_EQ(clean_.records[0].entries.size(), 1u);
    EXPECT_EQ(clean_.records[0].entries[0].path, "C:\\done");
    EXPECT_EQ(clean_.records[0].freed_bytes, 5u);
    EXPECT_EQ(clean_.records[0].items_count, 1u);
    clean_.release();
    EXPECT_FALSE(clean_.recorded_itself);  // recorded already: no second log or history row
}

TEST_F(ShellEnd, WithoutACleanTheShellEndsAtOnceAndQuietly) {
    g_clean = nullptr;
    EXPECT_EQ(run(1h), 0);
    EXPECT_FALSE(lines_.has(log::Level::Info, "窗口已关闭，清理仍在进行，等待其完成后退出"));
    EXPECT_EQ(lines_.count(log::Level::Warn), 0u);
    // The door is shut all the same.
    commands::CleanSlot late;
    EXPECT_EQ(late.admission(), commands::CleanSlot::Admission::Closed);
}

TEST(CleanSlot, OneCleanAtATime) {
    commands::CleanSlot first;
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(commands::clean_running());
    {
        commands::CleanSlot second;
        EXPECT_EQ(second.admission(), commands::CleanSlot::Admission::Busy);
    }
    EXPECT_TRUE(commands::clean_running());  // the refused one did not end the running one
}

}  // namespace
}  // namespace velmora::app
