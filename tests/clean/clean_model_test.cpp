#include "engine/clean/clean_model.h"

#include <gtest/gtest.h>

#include "app/arg_decode.h"
#include "utils/json_parse.h"

namespace velmora::engine {
namespace {

Json parse(std::string_view text) {
    auto v = utils::parse_json_keeping_duplicates(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Json());
}

TEST(CleanTarget, ObjectAndArrayFormsReadAlike) {
    const CleanTarget expected{"C:\\Temp\\a.log", 18446744073709551615ull, "system_cleanup", "user-temp"};
    for (
        const char* text : {
            R"({"path":"C:\\Temp\\a.log","sizeBytes":18446744073709551615,"category":"system_cleanup","ruleId":"user-temp"})",
            R"({"ruleId":"user-temp","extra":[1,{"x":2}],"category":"system_cleanup","sizeBytes":18446744073709551615,"path":"C:\\Temp\\a.log"})",
            R"(["C:\\Temp\\a.log",18446744073709551615,"system_cleanup","user-temp"])",
        }) {
        auto t = CleanTarget::decode_json(parse(text));
        ASSERT_TRUE(t.ok()) << text << ": " << t.error().full_text();
        EXPECT_EQ(*t, expected) << text;
    }
    // A duplicate carries its kept copy; null is none.
    auto dup = CleanTarget::decode_json(parse(
        R"({"path":"C:\\u\\b.mp4","sizeBytes":1,"category":"duplicate_files","ruleId":"duplicate-file",)"
        R"("keptPath":"C:\\u\\a.mp4"})"));
    ASSERT_TRUE(dup.ok()) << dup.error().full_text();
    EXPECT_EQ(dup->kept_path, "C:\\u\\a.mp4");
    auto none = CleanTarget::decode_json(
        parse(R"({"path":"p","sizeBytes":1,"category":"c","ruleId":"r","keptPath":null})"));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->kept_path, std::nullopt);
}

TEST(CleanTarget, RefusalsCarryTheReadersText) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"(["p",1,"c"])", "invalid length 3, expected struct CleanTarget with 4 elements"},
        {R"(["p",1,"c","r","x"])", "invalid length 5, expected struct CleanTarget with 4 elements"},
        {R"({"sizeBytes":1,"category":"c","ruleId":"r"})", "missing field `path`"},
        {R"({"path":"p","category":"c","ruleId":"r"})", "missing field `sizeBytes`"},
        {R"({"path":"p","sizeBytes":1,"ruleId":"r"})", "missing field `category`"},
        {R"({"path":"p","sizeBytes":1,"category":"c"})", "missing field `ruleId`"},
        {R"({"path":"p","sizeBytes":1,"category":"c","ruleId":"r","path":"C:\\Windows"})",
         "duplicate field `path`"},
        {R"({"path":"p","sizeBytes":-1,"category":"c","ruleId":"r"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"path":"p","sizeBytes":1.5,"category":"c","ruleId":"r"})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"path":"p","sizeBytes":"1","category":"c","ruleId":"r"})",
         "invalid type: string \"1\", expected u64"},
        {R"({"path":"p","sizeBytes":18446744073709551616,"category":"c","ruleId":"r"})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"path":null,"sizeBytes":1,"category":"c","ruleId":"r"})",
         "invalid type: null, expected a string"},
        {R"("C:\\x")", "invalid type: string \"C:\\\\x\", expected struct CleanTarget"},
        {R"({"path":"p","sizeBytes":1,"category":"c","ruleId":"r","keptPath":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"path":"p","sizeBytes":1,"category":"c","ruleId":"r","keptPath":"a","keptPath":"b"})",
         "duplicate field `keptPath`"},
    };
    for (const auto& c : cases) {
        auto t = CleanTarget::decode_json(parse(c.json));
        ASSERT_FALSE(t.ok()) << c.json;
        EXPECT_EQ(t.error().full_text(), c.message) << c.json;
    }
}

TEST(CleanTarget, TheCommandArgumentNamesTheKeyAndTheCommand) {
    auto r = app::read_required_arg<std::vector<CleanTarget>>(
        parse(R"({"targets":[{"path":"p","sizeBytes":1,"category":"c"}]})"), "execute_clean", "targets");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid args `targets` for command `execute_clean`: missing field `ruleId`");
}

TEST(CleanReport, SerialisesKeysInOrderWithNullsAndTheOptionalMeasurement) {
    CleanReport report;
    report.freed_bytes = 300;
    report.items_count = 2;
    report.duration_ms = 15;
    FailedFiles left;
    left.add(SkipReason::PermissionDenied, "C:\\b\\ro.txt");
    left.add(SkipReason::FileInUse, "C:\\b\\busy.txt");
    left.add(SkipReason::PermissionDenied, "C:\\b\\ro2.txt");
    report.skipped = {
        CleanLogEntry{"C:\\a", 7, CleanResult::Failed, std::nullopt, "r1", "c1"},
        CleanLogEntry{"C:\\b", 8, CleanResult::Skipped, SkipReason::FileInUse, "r2", "c2", left}};
    report.started_at = "2025-03-01T14:25:30.123+08:00";
    report.finished_at = "2025-03-01T14:25:31+08:00";
    report.restart_bytes = 40;
    report.failed_file_counts = failed_file_counts(report.skipped);
    EXPECT_EQ(
        to_json(report).dump(),
        R"({"freed_bytes":300,"items_count":2,"duration_ms":15,"skipped":[)"
        R"({"path":"C:\\a","size_bytes":7,"result":"failed","skip_reason":null,"rule_id":"r1","category":"c1"},)"
        R"({"path":"C:\\b","size_bytes":8,"result":"skipped","skip_reason":"file_in_use","rule_id":"r2","category":"c2",)"
        R"("failed_files":{"permission_denied":{"count":2,"paths":["C:\\b\\ro.txt","C:\\b\\ro2.txt"]},)"
        R"("file_in_use":{"count":1,"paths":["C:\\b\\busy.txt"]}}}],)"
        R"("restore_point":null,"started_at":"2025-03-01T14:25:30.123+08:00","finished_at":"2025-03-01T14:25:31+08:00",)"
        R"("restart_bytes":40,"failed_file_counts":{"file_in_use":1,"permission_denied":2}})");
    report.actual_freed_bytes = 0;
    EXPECT_EQ(to_json(report).at("actual_freed_bytes"), 0);
    const Json measured = to_json(report);
    std::string last_key;
    for (const auto& [key, value] : measured.items()) last_key = key;
    EXPECT_EQ(last_key, "actual_freed_bytes");  // the one optional key, last
    EXPECT_EQ(to_json(report).items().begin().key(), "freed_bytes");
}

// A folder of thousands of unreadable files names the first hundred of each reason and counts all.
TEST(FailedFiles, CountsEveryFileAndNamesTheFirstHundredPerReason) {
    FailedFiles files;
    for (int i = 0; i < 250; ++i) files.add(SkipReason::PermissionDenied, "C:\\f\\" + std::to_string(i));
    files.add(SkipReason::FileInUse, "C:\\f\\busy");
    EXPECT_EQ(files.total(), 251u);
    EXPECT_EQ(files.count(SkipReason::PermissionDenied), 250u);
    ASSERT_EQ(files.groups.size(), 2u);
    EXPECT_EQ(files.groups[0].paths.size(), FailedFiles::kPathsPerReason);
    EXPECT_EQ(files.groups[0].paths.back(), "C:\\f\\99");
}

// The reason of a folder from which nothing went, whatever else was left.
TEST(LeftBehind, AFolderTakesTheWeightiestReasonOfWhatStayed) {
    const struct {
        std::vector<SkipReason> left;
        SkipReason want;
    } cases[] = {
        {{SkipReason::SystemProtected, SkipReason::PermissionDenied, SkipReason::FileInUse},
         SkipReason::FileInUse},
        {{SkipReason::SystemProtected, SkipReason::PermissionDenied}, SkipReason::PermissionDenied},
        {{SkipReason::PathTooLong, SkipReason::SystemProtected}, SkipReason::SystemProtected},
        {{SkipReason::Unknown, SkipReason::PathTooLong}, SkipReason::PathTooLong},
        {{SkipReason::Unknown}, SkipReason::Unknown},
    };
    for (const auto& c : cases) {
        LeftBehind left;
        for (SkipReason r : c.left) left.refused(r);
        EXPECT_TRUE(left.any());
        EXPECT_EQ(left.folder_reason(), c.want) << reason_name(c.want);
        EXPECT_TRUE(left.failed.empty());  // refusals were never tried
    }
    EXPECT_FALSE(LeftBehind().any());
}

TEST(CleanNames, EveryValueHasItsReportAndLogName) {
    const std::pair<CleanResult, std::pair<const char*, const char*>> results[] = {
        {CleanResult::Success, {"success", "Success"}},
        {CleanResult::Skipped, {"skipped", "Skipped"}},
        {CleanResult::Failed, {"failed", "Failed"}},
        {CleanResult::NotFound, {"not_found", "NotFound"}},
    };
    for (const auto& [r, names] : results) {
        EXPECT_EQ(result_name(r), names.first);
        EXPECT_EQ(result_log_name(r), names.second);
    }
    const std::pair<SkipReason, std::pair<const char*, const char*>> reasons[] = {
        {SkipReason::FileInUse, {"file_in_use", "FileInUse"}},
        {SkipReason::PermissionDenied, {"permission_denied", "PermissionDenied"}},
        {SkipReason::PathTooLong, {"path_too_long", "PathTooLong"}},
        {SkipReason::SystemProtected, {"system_protected", "SystemProtected"}},
        {SkipReason::AlreadyDeleted, {"already_deleted", "AlreadyDeleted"}},
        {SkipReason::ProcessRunning, {"process_running", "ProcessRunning"}},
        {SkipReason::Unknown, {"unknown", "Unknown"}},
    };
    for (const auto& [r, names] : reasons) {
        EXPECT_EQ(reason_name(r), names.first);
        EXPECT_EQ(reason_log_name(r), names.second);
    }
    EXPECT_EQ(CleanError::no_targets().display(), "清理目标列表为空，无文件可清理");
    EXPECT_EQ(CleanError::internal("x").display(), "内部错误: x");
}

TEST(Rfc3339, FractionDigitsAsNeededAndANumericOffset) {
    struct Case {
        int microsecond;
        int offset;
        const char* text;
    };
    const Case cases[] = {
        {0, 8 * 3600, "2025-03-01T04:05:06+08:00"},
        {123000, 8 * 3600, "2025-03-01T04:05:06.123+08:00"},
        {123456, 0, "2025-03-01T04:05:06.123456+00:00"},
        {1000, -(5 * 3600 + 30 * 60), "2025-03-01T04:05:06.001-05:30"},
        {10, 3600, "2025-03-01T04:05:06.000010+01:00"},
    };
    for (const auto& c : cases) {
        platform::CalendarTime t{2025, 3, 1, 4, 5, 6, c.microsecond, c.offset};
        EXPECT_EQ(rfc3339(t), c.text);
    }
}

TEST(CallParser, KeepsKeysGivenTwiceVisibleAndFirstForLookups) {
    Json v = parse(R"({"a":1,"b":{"c":[1,{"d":2,"d":3}]},"a":2})");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.at("a"), 1);
    EXPECT_EQ(v.dump(), R"({"a":1,"b":{"c":[1,{"d":2,"d":3}]},"a":2})");
    EXPECT_FALSE(utils::parse_json_keeping_duplicates(R"({"a":)").has_value());
    EXPECT_FALSE(utils::parse_json_keeping_duplicates("").has_value());
    EXPECT_EQ(parse("[1,2]"), Json::parse("[1,2]"));
}

}  // namespace
}  // namespace velmora::engine
