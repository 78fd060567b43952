// The growing executor. Also built with ThreadSanitizer on Linux (velmora_tests_executor_tsan).
#include "utils/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/fatal.h"

namespace velmora {
namespace {

// Silences the default fatal reporter and counts reports.
class FatalHookGuard {
public:
    FatalHookGuard() {
        set_fatal_hook([this](const FatalInfo& info) {
            std::lock_guard lock(mutex_);
            messages_.push_back(info.message.value_or("<none>"));
        });
    }
    ~FatalHookGuard() { set_fatal_hook(nullptr); }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A latch that all of `n` parties must reach before any goes on.
class Meeting {
public:
    explicit Meeting(int n) : remaining_(n) {}
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--remaining_ == 0) cv_.notify_all();
        cv_.wait(lock, [&] { return remaining_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int remaining_;
};

TEST(Executor, ReturnsValuesOfTasks) {
    Executor ex("test");
    auto a = ex.spawn([] { return 41 + 1; });
    auto b = ex.spawn([] { return std::string("text"); });
    auto c = ex.spawn([] {});
    auto ra = a.wait();
    ASSERT_TRUE(ra.ok());
    EXPECT_EQ(ra.value(), 42);
    EXPECT_EQ(b.wait().value(), "text");
    EXPECT_TRUE(c.wait().ok());
}

TEST(Executor, GrowsSoThatTasksBlockedOnEachOtherAllRun) {
    // Twelve tasks that can only finish together: a fixed pool smaller than twelve would hang.
    Executor ex("test");
    constexpr int kTasks = 12;
    Meeting meeting(kTasks);
    std::vector<Task<std::monostate>> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(ex.spawn([&] { meeting.arrive_and_wait(); }));
    for (auto& t : tasks) EXPECT_TRUE(t.wait().ok());
    EXPECT_GE(ex.peak_thread_count(), static_cast<size_t>(kTasks));
}

TEST(Executor, TaskWaitingOnAnotherExecutorDoesNotStarveIt) {
    // A command task waits for blocking work that itself waits for a second command task.
    Executor commands("command");
    Executor blocking("blocking");
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    auto scan = commands.spawn([&] {
        return blocking
            .run_and_wait([&] {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return released; });
                return 7;
            })
            .value();
    });
    auto cancel = commands.spawn([&] {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    });
    EXPECT_TRUE(cancel.wait().ok());
    auto r = scan.wait();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 7);
}

TEST(Executor, AbnormalEndsAreToldApartFromResults) {
    FatalHookGuard hook;
    Executor ex("test");
    auto by_fatal = ex.spawn([]() -> int { fatal("broken invariant"); });
    auto by_exception = ex.spawn([]() -> int { throw std::runtime_error("thrown"); });
    auto by_other = ex.spawn([]() -> int { throw 5; });
    auto fine = ex.spawn([] { return 1; });

    auto f = by_fatal.wait();
    EXPECT_TRUE(f.ended_abnormally());
    EXPECT_EQ(f.failure(), "broken invariant");
    auto e = by_exception.wait();
    EXPECT_TRUE(e.ended_abnormally());
    EXPECT_EQ(e.failure(), "thrown");
    auto o = by_other.wait();
    EXPECT_TRUE(o.ended_abnormally());
    EXPECT_EQ(o.failure(), "未知 panic 原因");
    EXPECT_TRUE(fine.wait().ok());

    // Each abnormal end was reported to the crash hook exactly once.
    auto reported = hook.messages();
    EXPECT_EQ(reported.size(), 3u);
}

TEST(Executor, IdleThreadsRetireAndNewOnesStartLater) {
    Executor ex("test", 64, std::chrono::milliseconds(20));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(ex.spawn([] {}).wait().ok());
    while (ex.thread_count() != 0) std::this_thread::yield();
    EXPECT_EQ(ex.spawn([] { return 3; }).wait().value(), 3);
}

TEST(Executor, DestructorWaitsForQueuedAndRunningTasks) {
    std::atomic<int> done{0};
    {
        Executor ex("test", 2);
        for (int i = 0; i < 20; ++i) ex.spawn([&] { done.fetch_add(1); });
    }
    EXPECT_EQ(done.load(), 20);
}

TEST(Executor, ManyThreadsSubmittingAtOnce) {
    Executor ex("test");
    std::atomic<int> sum{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < 8; ++s) {
        submitters.emplace_back([&] {
            std::vector<Task<std::monostate>> mine;
            for (int i = 0; i < 50; ++i) mine.push_back(ex.spawn([&] { sum.fetch_add(1); }));
            for (auto& t : mine) t.wait();
        });
    }
    for (auto& t : submitters) t.join();
    EXPECT_EQ(sum.load(), 400);
}

}  // namespace
}  // namespace velmora
