#include "utils/throttle.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"

namespace velmora::utils {
namespace {

using namespace std::chrono_literals;

TEST(Throttle, FirstEmitPassesThenOnePerInterval) {
    auto app = std::make_shared<testing::EventRecorder>();
    ManualClock clock;
    Throttle throttle(app, clock);
    EXPECT_TRUE(throttle.emit("e", 1));   // starts 16 ms in the past
    EXPECT_FALSE(throttle.emit("e", 2));  // same instant
    clock.advance(15ms);
    EXPECT_FALSE(throttle.emit("e", 3));
    clock.advance(1ms);  // 16 ms since the last attempt
    EXPECT_TRUE(throttle.emit("e", 4));
    clock.advance(10ms);
    EXPECT_FALSE(throttle.emit("e", 5));  // dropped payloads never move `last`
    clock.advance(6ms);
    EXPECT_TRUE(throttle.emit("e", 6));
    auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, 1);
    EXPECT_EQ(events[1].payload, 4);
    EXPECT_EQ(events[2].payload, 6);
}

TEST(Throttle, FlushAlwaysEmitsAndRestartsTheInterval) {
    auto app = std::make_shared<testing::EventRecorder>();
    ManualClock clock;
    Throttle throttle(app, clock);
    EXPECT_TRUE(throttle.emit("e", 1));
    throttle.flush("e", 2);
    clock.advance(10ms);
    EXPECT_FALSE(throttle.emit("e", 3));
    throttle.flush("f", 4);
    clock.advance(16ms);
    EXPECT_TRUE(throttle.emit("e", 5));
    auto events = app->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].name, "f");
}

TEST(Throttle, FailedEmitsAreLoggedAndStillMoveTheGate) {
    testing::LogRecorder log;
    auto app = std::make_shared<testing::EventRecorder>();
    app->fail_emits(true);
    ManualClock clock;
    Throttle throttle(app, clock);
    EXPECT_TRUE(throttle.emit("scan_progress", 1));
    EXPECT_FALSE(throttle.emit("scan_progress", 2));
    throttle.flush("scan_progress", 3);
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "Failed to emit throttled event 'scan_progress': window is gone"));
    EXPECT_TRUE(log.contains(log::Level::Warn, "Failed to flush event 'scan_progress': window is gone"));
}

}  // namespace
}  // namespace velmora::utils
