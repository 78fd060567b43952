#include "engine/clean/clean_progress.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

TEST(CleanProgress, PercentIsTheFloatsShortestForm) {
    struct Case {
        uint32_t done, total;
        const char* text;
    };
    const Case cases[] = {{1, 3, "33.333336"}, {2, 3, "66.66667"}, {0, 0, "0.0"},
                          {3, 3, "100.0"},     {0, 5, "0.0"},      {1, 7, "14.285715"}};
    for (const auto& c : cases) EXPECT_EQ(f32_json(clean_percent(c.done, c.total)).dump(), c.text) << c.done;
    EXPECT_EQ(to_json(CleanProgressEvent{12.5f, 7, "a.tmp", false}).dump(),
              R"({"percent":12.5,"freed_bytes":7,"current_item":"a.tmp","finished":false})");
    EXPECT_EQ(to_json(DeepCleanProgressEvent{"正在清理", "C:\\x"}).dump(),
              R"({"phase":"正在清理","target":"C:\\x"})");
}

// The gate of one run on a clock that moves only when told: the first event always passes, then
// one per 16 ms; skipped calls do not postpone the next; a failed emit still restarts the interval;
// the final flush always passes.
TEST(CleanProgress, ThrottleOnAnInjectedClock) {
    auto recorder = std::make_shared<testing::EventRecorder>();
    utils::ManualClock clock;
    utils::Throttle throttle(recorder, clock);

    emit_clean_progress_throttled(throttle, 0, 3, 0, "C:\\first\\path");
    emit_clean_progress_throttled(throttle, 1, 3, 10, "a");  // same instant: dropped
    clock.advance(10ms);
    emit_clean_progress_throttled(throttle, 1, 3, 10, "a");  // 10 ms: dropped
    clock.advance(6ms);
    emit_clean_progress_throttled(throttle, 2, 3, 20, "b");  // 16 ms after the first: passes
    clock.advance(15ms);
    DirCleanProgress dir{&throttle, 2, 3, 20, "C:\\dir"};
    emit_dir_clean_progress(dir, 5);  // 15 ms: dropped
    clock.advance(1ms);
    emit_dir_clean_progress(dir, 9);  // passes, percent frozen at the target's start
    flush_final_clean_progress(throttle, 30);

    auto events = recorder->named("clean_progress");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].payload.dump(),
              R"({"percent":0.0,"freed_bytes":0,"current_item":"C:\\first\\path","finished":false})");
    EXPECT_EQ(events[1].payload.dump(),
              R"({"percent":66.66667,"freed_bytes":20,"current_item":"b","finished":false})");
    EXPECT_EQ(events[2].payload.dump(),
              R"({"percent":66.66667,"freed_bytes":29,"current_item":"C:\\dir","finished":false})");
    EXPECT_EQ(events[3].payload.dump(),
              R"({"percent":100.0,"freed_bytes":30,"current_item":"","finished":true})");

    testing::LogRecorder log;
    recorder->fail_emits(true);
    clock.advance(16ms);
    emit_clean_progress_throttled(throttle, 3, 3, 30, "c");  // fails, but counts as emitted
    clock.advance(15ms);
    recorder->fail_emits(false);
    emit_clean_progress_throttled(throttle, 3, 3, 30, "c");
    EXPECT_EQ(recorder->named("clean_progress").size(), 4u);
    EXPECT_TRUE(log.contains(log::Level::Warn, "发送 clean_progress 事件失败"));
    recorder->fail_emits(true);
    flush_final_clean_progress(throttle, 30);
    EXPECT_TRUE(log.contains(log::Level::Warn, "Failed to flush event 'clean_progress': "));
}

TEST(DeepCleanProgress, ToolLinesWithPercentOrEqualsBecomeTrimmedPhases) {
    auto recorder = std::make_shared<testing::EventRecorder>();
    EmitterRef app = recorder;
    EXPECT_TRUE(emit_deep_clean_tool_line(app, "C:\\t", "  [=====   10.0%   ]  \r\n"));
    EXPECT_TRUE(emit_deep_clean_tool_line(app, "C:\\t", "Used Shadow Copy Storage space = 1 GB"));
    EXPECT_FALSE(emit_deep_clean_tool_line(app, "C:\\t", "   Deployment Image Servicing   "));
    EXPECT_FALSE(emit_deep_clean_tool_line(app, "C:\\t", ""));
    auto events = recorder->named("deep_clean_progress");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.dump(), R"({"phase":"[=====   10.0%   ]","target":"C:\\t"})");
    EXPECT_EQ(events[1].payload.at("phase"), "Used Shadow Copy Storage space = 1 GB");

    testing::LogRecorder log;
    recorder->fail_emits(true);
    emit_deep_clean_phase(app, "C:\\t", "正在停止服务");
    EXPECT_TRUE(log.contains(log::Level::Warn, "发送 deep_clean_progress 事件失败"));
}

}  // namespace
}  // namespace velmora::engine
