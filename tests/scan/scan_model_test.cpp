#include "engine/scan/scan_model.h"

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

TEST(ScanConfig, AbsentNullAndEmptyObjectGiveTheDefaults) {
    ScanConfig expected;
    EXPECT_EQ(expected.target_drive, "C:");
    EXPECT_EQ(expected.target_paths, std::vector<std::string>{"C:\\"});
    EXPECT_TRUE(expected.category_filter.empty());
    EXPECT_TRUE(expected.include_large_files);
    EXPECT_FALSE(expected.include_system_dirs);
    EXPECT_EQ(expected.min_file_size, 0u);
    EXPECT_EQ(expected.thread_count, 4u);
    EXPECT_TRUE(expected.include_migration);
    for (const Json& input : {Json(nullptr), Json::object()}) {
        auto config = scan_config_from_json(input);
        ASSERT_TRUE(config.ok()) << input.dump();
        EXPECT_EQ(*config, expected);
    }
}

TEST(ScanConfig, DecodesPresentFieldsAndKeepsOtherDefaults) {
    struct Case {
        const char* json;
        ScanConfig expected;
    };
    ScanConfig downloads;
    downloads.category_filter = {"downloads"};
    ScanConfig full;
    full.target_drive = "d:";
    full.target_paths = {"D:\\", "D:\\x"};
    full.category_filter = {"app_cache", "large_files"};
    full.include_large_files = false;
    full.include_system_dirs = true;
    full.min_file_size = 18446744073709551615ull;
    full.thread_count = 4294967295u;
    full.include_migration = false;
    const Case cases[] = {
        {R"({"category_filter":["downloads"]})", downloads},
        {R"({"category_filter":["downloads"],"unknown_key":{"x":[1,2]},"targetDrive":5})", downloads},
        {R"({"target_drive":"d:","target_paths":["D:\\","D:\\x"],"category_filter":["app_cache","large_files"],
            "include_large_files":false,"include_system_dirs":true,"min_file_size":18446744073709551615,
            "thread_count":4294967295,"include_migration":false})",
         full},
    };
    for (const auto& c : cases) {
        auto config = scan_config_from_json(Json::parse(c.json));
        ASSERT_TRUE(config.ok()) << c.json << ": " << config.error().full_text();
        EXPECT_EQ(*config, c.expected) << c.json;
    }
}

TEST(ScanConfig, WrongTypesAreRefusedWithTheDecoderMessage) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"("C:")", R"(invalid type: string "C:", expected struct ScanConfig)"},
        {R"([1])", "invalid type: sequence, expected struct ScanConfig"},
        {R"(true)", "invalid type: boolean `true`, expected struct ScanConfig"},
        {R"({"target_drive":5})", "invalid type: integer `5`, expected a string"},
        {R"({"target_drive":null})", "invalid type: null, expected a string"},
        {R"({"target_paths":"C:\\"})", R"(invalid type: string "C:\\", expected a sequence)"},
        {R"({"category_filter":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"include_large_files":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"include_migration":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"min_file_size":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"min_file_size":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"min_file_size":2.0})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"thread_count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"thread_count":{}})", "invalid type: map, expected u32"},
    };
    for (const auto& c : cases) {
        auto config = scan_config_from_json(Json::parse(c.json));
        ASSERT_FALSE(config.ok()) << c.json;
        EXPECT_EQ(config.error().full_text(), c.message) << c.json;
    }
}

TEST(ScanRecords, JsonKeysInRecordOrder) {
    ScanItem item{"C:\\Windows\\Temp", 42, "safe", "windows-temp", "Windows Temp", std::nullopt, true};
    EXPECT_EQ(to_json(item).dump(),
              R"({"path":"C:\\Windows\\Temp","size_bytes":42,"risk_level":"safe","rule_id":"windows-temp",)"
              R"("description":"Windows Temp","last_modified":null,"is_directory":true})");
    item.last_modified = 1700000000;
    EXPECT_EQ(to_json(item)["last_modified"], 1700000000);

    ScanCategory category{"system_cleanup", "System Cleanup", {item}, 42, "safe", "system", "d"};
    Json c = to_json(category);
    std::vector<std::string> keys;
    for (auto& [k, v] : c.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "items", "total_bytes", "risk_level", "icon",
                                              "description"}));

    ScanResult result{{category}, 42, 1, 7, "0f8fad5b-d9cb-469f-a165-70867728950e", false};
    keys.clear();
    Json r = to_json(result);
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"categories", "total_bytes", "total_items", "scan_duration_ms",
                                              "session_id", "was_cancelled"}));

    ScanProgressEvent event{"system", "sid", 50.0, "Prefetch", 4, 100, "正在扫描 Prefetch...", false};
    EXPECT_EQ(
        to_json(event).dump(),
        R"({"source":"system","session_id":"sid","percent":50.0,"current_path":"Prefetch","scanned_items":4,)"
        R"("found_bytes":100,"phase":"正在扫描 Prefetch...","is_complete":false})");
}

TEST(ScanRules, RiskRankInfoCategoryAndSystemDrive) {
    const std::pair<const char*, int> ranks[] = {{"safe", 0}, {"low", 1}, {"medium", 2}, {"high", 3},
                                                 {"HIGH", 0}, {"", 0},    {"high ", 0}};
    for (auto [text, rank] : ranks) EXPECT_EQ(risk_rank(text), rank) << text;

    EXPECT_TRUE(is_info_category("dir_space"));
    EXPECT_TRUE(is_info_category("migrate_suggestion"));
    EXPECT_FALSE(is_info_category("downloads"));
    EXPECT_FALSE(is_info_category("DIR_SPACE"));

    const std::pair<const char*, bool> drives[] = {{"C:", true}, {"c:", true},  {"C:\\", false},
                                                   {"C", false}, {"D:", false}, {"", false}};
    for (auto [text, system] : drives) EXPECT_EQ(is_system_drive(text), system) << text;
}

TEST(ScanRules, ItemCountWrapsAt32Bits) {
    EXPECT_EQ(add_wrapping(0xFFFFFFFFu, 2), 1u);
    EXPECT_EQ(add_wrapping(5, 3), 8u);
}

}  // namespace
}  // namespace velmora::engine
