#include <gtest/gtest.h>

#include "engine/scan/scan_orchestrator.h"

namespace velmora::engine {
namespace {

ScanItem item(std::string path, std::string risk, uint64_t size, bool dir = true) {
    return ScanItem{std::move(path), size, std::move(risk), "r", "d", std::nullopt, dir};
}

// A duplicate copy of `kept`.
ScanItem dup(std::string path, std::string kept, uint64_t size) {
    ScanItem i = item(std::move(path), "medium", size, false);
    i.kept_path = std::move(kept);
    return i;
}

ScanCategory cat(std::string id, std::vector<ScanItem> items) {
    ScanCategory c;
    c.id = id;
    c.name = id + " name";
    c.icon = id + " icon";
    c.description = id + " description";
    c.risk_level = "original";
    c.total_bytes = 999999;
    c.items = std::move(items);
    return c;
}

// Each category as "id[path:size, ...] total risk".
std::vector<std::string> shape(const std::vector<ScanCategory>& cats) {
    std::vector<std::string> out;
    for (const auto& c : cats) {
        std::string s = c.id + "[";
        for (size_t i = 0; i < c.items.size(); ++i)
            s += (i ? "," : "") + c.items[i].path + ":" + std::to_string(c.items[i].size_bytes);
        s += "] " + std::to_string(c.total_bytes) + " " + c.risk_level;
        out.push_back(s);
    }
    return out;
}

TEST(MergeAndDedup, Table) {
    struct Case {
        const char* name;
        std::vector<ScanCategory> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same path with two risks: kept where the risk is highest, both totals recomputed",
         {cat("system_cleanup", {item("C:\\Cache", "safe", 10), item("C:\\Temp", "safe", 5)}),
          cat("app_cache", {item("c:\\cache", "medium", 10), item("C:\\App", "low", 1)})},
         {"system_cleanup[C:\\Temp:5] 5 safe", "app_cache[c:\\cache:10,C:\\App:1] 11 medium"}},
        {"same path, equal risks: the first category of the join order keeps it",
         {cat("a", {item("C:\\X", "low", 3)}), cat("b", {item("C:\\x", "low", 3), item("C:\\Y", "safe", 1)})},
         {"a[C:\\X:3] 3 low", "b[C:\\Y:1] 1 safe"}},
        {"the same path twice in one category is kept once",
         {cat("a", {item("C:\\X", "low", 3), item("C:\\X", "low", 3)})},
         {"a[C:\\X:3] 3 low"}},
        {"a nested folder of equal risk goes, also across categories",
         {cat("a", {item("C:\\A", "safe", 100)}),
          cat("b", {item("C:\\A\\B", "safe", 40), item("C:\\A\\f.txt", "safe", 2, false)})},
         {"a[C:\\A:100] 100 safe", "b[C:\\A\\f.txt:2] 2 safe"}},
        {"a nested folder of higher risk stays",
         {cat("a", {item("C:\\A", "safe", 100), item("C:\\A\\B", "high", 40)})},
         {"a[C:\\A:100,C:\\A\\B:40] 140 high"}},
        {"a parent of lower risk does not swallow its child, a forward slash separates too",
         {cat("a", {item("C:\\A", "low", 1), item("C:\\A/B", "low", 2), item("C:\\A\\C", "medium", 3)})},
         {"a[C:\\A:1,C:\\A\\C:3] 4 medium"}},
        {"C:\\AB is not under C:\\A",
         {cat("a", {item("C:\\A", "safe", 1), item("C:\\AB", "safe", 2)})},
         {"a[C:\\A:1,C:\\AB:2] 3 safe"}},
        {"a category left empty is dropped; empty analysis-only categories stay untouched",
         {cat("dir_space", {}), cat("a", {item("C:\\X", "safe", 1)}), cat("b", {item("C:\\X", "safe", 1)}),
          cat("migrate_suggestion", {item("C:\\X", "high", 7), item("C:\\X\\Y", "high", 8)})},
         {"dir_space[] 999999 original", "a[C:\\X:1] 1 safe",
          "migrate_suggestion[C:\\X:7,C:\\X\\Y:8] 999999 original"}},
        {"analysis-only items take no part in the best risk",
         {cat("dir_space", {item("C:\\X", "high", 7)}), cat("a", {item("C:\\X", "safe", 1)})},
         {"dir_space[C:\\X:7] 999999 original", "a[C:\\X:1] 1 safe"}},
        {"unknown risk texts rank as safe; among equal ranks the last item gives the text",
         {cat("a", {item("C:\\P", "weird", 1, false), item("C:\\Q", "safe", 2, false)}),
          cat("b", {item("C:\\R", "safe", 1, false), item("C:\\S", "HIGH", 1, false)})},
         {"a[C:\\P:1,C:\\Q:2] 3 safe", "b[C:\\R:1,C:\\S:1] 2 HIGH"}},
        {"Unicode lower case makes one key",
         {cat("a", {item("D:\\ÄRGER", "low", 1)}), cat("b", {item("D:\\ärger", "medium", 2)})},
         {"b[D:\\ärger:2] 2 medium"}},
        {"a duplicate whose kept copy another category offers is left out, the others stay",
         {cat("downloads", {item("C:\\U\\Downloads\\w.mp4", "medium", 5, false)}),
          cat("duplicate_files", {dup("C:\\U\\Videos\\w.mp4", "c:\\u\\downloads\\W.MP4", 5),
                                  dup("C:\\U\\Music\\s.mp3", "C:\\U\\Music\\old\\s.mp3", 3)})},
         {"downloads[C:\\U\\Downloads\\w.mp4:5] 5 medium",
          "duplicate_files[C:\\U\\Music\\s.mp3:3] 3 medium"}},
        {"a kept copy inside an offered folder counts; a folder offered by name only does not",
         {cat("app_cache", {item("C:\\U\\cache", "safe", 9), item("C:\\U\\logs.txt", "safe", 1, false)}),
          cat("duplicate_files",
              {dup("C:\\U\\a.bin", "C:\\U\\cache\\a.bin", 4), dup("C:\\U\\b.bin", "C:\\U\\cache2\\b.bin", 4),
               dup("C:\\U\\c.bin", "C:\\U\\logs.txt\\c.bin", 4)})},
         {"app_cache[C:\\U\\cache:9,C:\\U\\logs.txt:1] 10 safe",
          "duplicate_files[C:\\U\\b.bin:4,C:\\U\\c.bin:4] 8 medium"}},
        {"a duplicate category left empty goes; an analysis item is no offer",
         {cat("dir_space", {item("C:\\U\\Videos", "safe", 7)}),
          cat("large_files", {item("C:\\U\\w.mp4", "low", 5, false)}),
          cat("duplicate_files", {dup("C:\\U\\x\\w.mp4", "C:\\U\\w.mp4", 5),
                                  dup("C:\\U\\x\\v.mp4", "C:\\U\\Videos\\v.mp4", 6)})},
         {"dir_space[C:\\U\\Videos:7] 999999 original", "large_files[C:\\U\\w.mp4:5] 5 low",
          "duplicate_files[C:\\U\\x\\v.mp4:6] 6 medium"}},
        {"a duplicate whose kept copy nothing offers is kept with its copy named",
         {cat("duplicate_files", {dup("C:\\U\\b\\a.bin", "C:\\U\\a.bin", 4)})},
         {"duplicate_files[C:\\U\\b\\a.bin:4] 4 medium"}},
        {"a file is never removed as nested",
         {cat("a", {item("C:\\A", "high", 1), item("C:\\A\\f", "safe", 2, false)})},
         {"a[C:\\A:1,C:\\A\\f:2] 3 high"}},
    };
    for (const auto& c : cases) {
        auto merged = merge_and_dedup(c.input);
        EXPECT_EQ(shape(merged), c.expected) << c.name;
        for (const auto& m : merged) {
            EXPECT_EQ(m.name, m.id + " name") << c.name;
            EXPECT_EQ(m.icon, m.id + " icon") << c.name;
            EXPECT_EQ(m.description, m.id + " description") << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::engine
