// The machine's clean lock on Windows: a holder whose thread ends without letting go (as when its
// process dies) leaves the mutex abandoned, and an abandoned mutex is free.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/clean_lock.h"

namespace velmora::platform {
namespace {

TEST(CleanLock, AHolderThatEndedWithoutLettingGoLeavesItFree) {
    std::unique_ptr<CleanLock> leaked;
    std::thread([&] {
        auto lock = try_take_clean_lock();
        ASSERT_TRUE(lock.ok()) << lock.error().full_text();
        leaked = std::move(*lock);
    }).join();
    ASSERT_NE(leaked, nullptr);
    auto again = try_take_clean_lock();
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    EXPECT_NE(*again, nullptr);
}

}  // namespace
}  // namespace velmora::platform
