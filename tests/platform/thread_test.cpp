#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "utils/fatal.h"

namespace velmora::platform {
namespace {

// Uses about 4 MiB of stack: fine on an 8 MiB thread.
int deep(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return depth == 0 ? pad[0] : deep(depth - 1) + 1;
}

TEST(Thread, RunsTheBodyWithTheStackItAskedFor) {
    std::atomic<int> result{0};
    auto t = spawn_thread(8u << 20, "big-stack", [&] { result = deep(4000); });
    ASSERT_TRUE(t.ok()) << t.error().full_text();
    (*t)->join();
    EXPECT_EQ(result.load(), 4000);
}

TEST(Thread, AFatalErrorEndsOnlyThatThread) {
    std::atomic<int> reports{0};
    set_fatal_hook([&](const FatalInfo&) { ++reports; });
    std::atomic<bool> after{false};
    auto t = spawn_thread(1u << 20, "failing", [&] {
        fatal("boom");
        after = true;
    });
    ASSERT_TRUE(t.ok());
    (*t)->join();
    set_fatal_hook(nullptr);
    EXPECT_EQ(reports.load(), 1);
    EXPECT_FALSE(after.load());
}

}  // namespace
}  // namespace velmora::platform
