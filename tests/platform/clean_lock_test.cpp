// The machine's clean lock: one holder at a time, free again when its holder lets go. Asked from
// another thread, as a second program (or a second command of this one) would.
#include "platform/clean_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/scratch_machine.h"

namespace velmora::platform {
namespace {

// What another thread gets when it asks for the lock: held (and let go at once), or busy.
bool free_for_another() {
    bool held = false;
    std::thread([&] {
        auto lock = try_take_clean_lock();
        ASSERT_TRUE(lock.ok()) << lock.error().full_text();
        held = *lock != nullptr;
    }).join();
    return held;
}

TEST(CleanLock, OneHolderAtATimeAndFreeOnceLetGo) {
    testing::ScratchMachine machine;
    auto first = try_take_clean_lock();
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    ASSERT_NE(*first, nullptr);
    EXPECT_FALSE(free_for_another());
    first->reset();
    EXPECT_TRUE(free_for_another());
}
}  // namespace
}  // namespace velmora::platform
