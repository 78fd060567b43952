// The end of the shell: when the window goes while a clean runs, the clean is let finish before
// the shell returns (and with it the process), for a bounded time; no clean starts afterwards.
// The window run is injected: it starts a stand-in clean (holding the clean's running state, as
// the clean command does) and returns at once, as the window does when it is closed.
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

// The stand-in clean: takes the running state, tells that it runs, and ends after `hold` or
// when released, whichever comes first.
struct StandInClean {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool held = false;
    bool released = false;
    std::atomic<bool> ended{false};
    std::chrono::milliseconds hold{0};
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            commands::CleanSlot slot;
            std::unique_lock lock(mutex);
            started = true;
            held = slot.held();
            cv.notify_all();
            if (!held) return;
            cv.wait_for(lock, hold, [&] { return released; });
            ended = true;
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
        log::uninstall_sink_for_tests();
    }

    int run(std::chrono::milliseconds limit) {
        install_shell_platform({&build_context, &window_closed_during_clean, limit});
        return run_shell(StartupContext{});
    }

    LogLines lines_;
    StandInClean clean_;
};

TEST_F(ShellEnd, ACleanRunningWhenTheWindowClosesEndsBeforeTheShell) {
    clean_.hold = 400ms;  // ends by itself; the shell must not return before
    EXPECT_EQ(run(10s), 0);
    ASSERT_TRUE(clean_.held);
    EXPECT_TRUE(clean_.ended);
    EXPECT_FALSE(commands::clean_running());
    EXPECT_TRUE(lines_.has(log::Level::Info, "窗口已关闭，清理仍在进行，等待其完成后退出"));
    EXPECT_TRUE(lines_.has(log::Level::Info, "清理已结束，程序退出"));
    EXPECT_EQ(lines_.count(log::Level::Warn), 0u);

    // Nothing starts a clean after the window has gone.
    commands::CleanSlot late;
    EXPECT_EQ(late.admission(), commands::CleanSlot::Admission::Closed);
}

TEST_F(ShellEnd, TheWaitIsBoundedThenTheShellEndsWithAWarning) {
    clean_.hold = 1h;  // until released below
    EXPECT_EQ(run(150ms), 0);
    ASSERT_TRUE(clean_.held);
    EXPECT_FALSE(clean_.ended);
    EXPECT_TRUE(commands::clean_running());
    EXPECT_TRUE(lines_.has(log::Level::Warn, "清理仍在进行，已等待 10 分钟，程序退出"));
    EXPECT_FALSE(lines_.has(log::Level::Info, "清理已结束，程序退出"));
}

TEST_F(ShellEnd, WithoutACleanTheShellEndsAtOnceAndQuietly) {
    g_clean = nullptr;
    EXPECT_EQ(run(1h), 0);  // a wait for the bound would outlast the test's time-out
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
