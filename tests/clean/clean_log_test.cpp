#include "engine/clean/clean_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

CleanOutcome sample_outcome() {
    CleanOutcome o;
    o.entries = {
        CleanLogEntry{"C:\\a", 100, CleanResult::Success, std::nullopt, "r", "system_cleanup"},
        CleanLogEntry{"C:\\b", 200, CleanResult::Success, std::nullopt, "r", "system_cleanup"},
        CleanLogEntry{"C:\\c", 50, CleanResult::NotFound, SkipReason::AlreadyDeleted, "r", "app_cache"},
        CleanLogEntry{"C:\\d", 70, CleanResult::Skipped, SkipReason::FileInUse, "r", "app_cache"},
        CleanLogEntry{"C:\\e", 9, CleanResult::Failed, std::nullopt, "r", "logs"},
    };
    o.skipped = {o.entries[3], o.entries[4]};
    o.started_at = "2025-03-01T14:25:30.5+08:00";
    o.completed_at = "2025-03-01T14:25:31+08:00";
    o.total_freed_bytes = 280;
    o.duration_ms = 12;
    o.items_count = 3;
    o.skipped_count = 2;
    return o;
}

TEST(CleanLog, BodyKeysNamesAndOrder) {
    const Json j = clean_log_json(sample_outcome(), "u-u-i-d");
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "started_at", "completed_at", "restore_point",
                                              "total_freed_bytes", "duration_ms", "items_count",
                                              "skipped_count", "entries"}));
    EXPECT_TRUE(j.at("restore_point").is_null());
    ASSERT_EQ(j.at("entries").size(), 5u);
    // No rule id in the log; UpperCamelCase names.
    EXPECT_EQ(
        j.at("entries")[2].dump(),
        R"({"path":"C:\\c","size_bytes":50,"result":"NotFound","skip_reason":"AlreadyDeleted","category":"app_cache"})");
    EXPECT_EQ(j.at("entries")[4].dump(),
              R"({"path":"C:\\e","size_bytes":9,"result":"Failed","skip_reason":null,"category":"logs"})");
}

TEST(CleanLog, CategoryTotalsCountOnlySuccessesWithTheirScanSizes) {
    EXPECT_EQ(category_totals_json(sample_outcome().entries), R"([{"bytes":300,"name":"system_cleanup"}])");
    auto failed = sample_outcome().entries;
    for (auto& e : failed) e.result = CleanResult::Skipped;
    EXPECT_EQ(category_totals_json(failed), "[]");
    EXPECT_EQ(category_totals_json({}), "[]");
}

class SavedVar {
public:
    explicit SavedVar(const char* name) : name_(name) {
        if (auto v = platform::env_var(name)) value_ = *v;
    }
    ~SavedVar() { (void)(value_ ? platform::set_env_var(name_, *value_) : platform::unset_env_var(name_)); }

private:
    const char* name_;
    std::optional<std::string> value_;
};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (auto list = platform::list_directory(dir))
        for (const auto& e : *list) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Cleans of the same second never replace each other's log; a missing LOCALAPPDATA writes none.
TEST(CleanLog, SameSecondLogsGetNumberedNamesAndNoVariableWritesNothing) {
    testing::ScratchMachine machine;
    SavedVar saved("LOCALAPPDATA");
    SavedVar saved_profile("USERPROFILE");
    ASSERT_TRUE(platform::set_env_var("USERPROFILE", machine.root()).ok());
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", machine.path("Local")).ok());
    const auto fixed = platform::SystemTimePoint(std::chrono::seconds(1'740'000'000));
    set_clean_log_clock([fixed] { return fixed; });
    const platform::CalendarTime local = platform::to_local(fixed);
    testing::LogRecorder log;

    for (int i = 0; i < 3; ++i) record_clean_outcome(sample_outcome());
    const std::string dir = machine.path("Local\\Velmora\\logs");
    std::vector<std::string> expected = {clean_log_file_name(local, 1), clean_log_file_name(local, 2),
                                         clean_log_file_name(local, 3)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(clean_log_file_name(local, 2).substr(clean_log_file_name(local, 1).size() - 5), "_2.json");
    auto text = platform::read_file(dir + "\\" + clean_log_file_name(local, 1));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->substr(0, 18), "{\n  \"session_id\": ");
    EXPECT_TRUE(log.contains(log::Level::Info, "清理日志已写入"));
    EXPECT_TRUE(log.contains(log::Level::Info, "已记录清理历史: 释放 280 字节, 3 项, 耗时 12ms"));
    EXPECT_TRUE(platform::exists(machine.path("Local\\Velmora\\history.db")));

    ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA").ok());
    record_clean_outcome(sample_outcome());
    set_clean_log_clock(nullptr);
    EXPECT_EQ(names_in(dir).size(), 3u);
    EXPECT_TRUE(log.contains(log::Level::Error, "LOCALAPPDATA 环境变量未设置，无法写入清理日志"));
    EXPECT_TRUE(log.contains(log::Level::Warn, "初始化 HistoryService 失败，跳过历史记录"));
}

TEST(CleanLog, FileNameFormat) {
    platform::CalendarTime t{2025, 3, 1, 14, 25, 30, 999999, 28800};
    EXPECT_EQ(clean_log_file_name(t, 1), "clean_2025-03-01_142530.json");
    EXPECT_EQ(clean_log_file_name(t, 3), "clean_2025-03-01_142530_3.json");
}

}  // namespace
}  // namespace velmora::engine
