// The place tests that scan and clean share, on text and the environment alone, and the one age
// test: which paths the single-file and empty-folder ids may stand for, and cutoffs that cannot
// be computed.
#include <gtest/gtest.h>

#include "clean_test_support.h"
#include "engine/safety/file_age.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/target_rules.h"

namespace velmora::engine {
namespace {

class PlaceTests : public ::testing::Test {
protected:
    PlaceTests() {
        testing::set_user_environment(env_);
        env_.set("TEMP", "C:\\Users\\u\\AppData\\Local\\Temp");
        env_.set("TMP", "C:\\Users\\u\\AppData\\Local\\Temp");
    }
    testing::EnvOverride env_;
};

TEST_F(PlaceTests, WhereEachIdMayStand) {
    const struct {
        const char* path;
        bool large, duplicate, empty;
    } rows[] = {
        // Where the file scanners look.
        {"C:\\Users\\u\\Videos\\film.mkv", true, true, true},
        {"C:\\Users\\u\\Music\\a\\b\\c\\d\\f.bin", true, true, true},
        {"C:\\Users\\u\\Music\\a\\b\\c\\d\\e\\f.bin", true, false, true},
        {"C:\\Users\\u\\AppData\\Local\\x\\big.bin", true, false, true},
        {"C:\\Users\\u\\Music\\node_modules\\big.bin", true, false, true},
        {"D:\\Data\\big.bin", true, false, true},
        {"C:\\ProgramData\\Microsoft\\Windows\\WER\\big.bin", true, false, false},
        // Never there.
        {"C:\\Windows\\Fonts\\simsun.ttc", false, false, false},
        {"C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys\\k1", false, false, false},
        {"D:\\VMs\\win.vhdx", false, false, true},
        {"C:\\Users\\u\\Videos\\setup.EXE", false, true, true},
        {"C:\\$Recycle.Bin\\S-1-5-21\\$IABC.txt", false, false, false},
        {"D:\\System Volume Information\\x", false, false, false},
        {"C:\\Users\\alice\\Music\\a.bin", true, false, true},
        {"\\\\server\\share\\a.bin", false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(large_file_place_ok(r.path), r.large) << r.path;
        EXPECT_EQ(duplicate_place_ok(r.path), r.duplicate) << r.path;
        EXPECT_EQ(empty_directory_place_ok(r.path), r.empty) << r.path;
    }
}

TEST_F(PlaceTests, FoldersThatStayEvenWhenEmpty) {
    for (const char* path : {"C:\\",
                             "C:\\Windows",
                             "C:\\Windows\\Temp",
                             "C:\\Windows\\Prefetch",
                             "C:\\Users",
                             "C:\\Users\\u",
                             "C:\\Users\\alice",
                             "C:\\Users\\u\\AppData\\Local\\Temp",
                             "C:\\Users\\u\\appdata\\local",
                             "C:\\Users\\u\\AppData\\LocalLow",
                             "C:\\Users\\u\\AppData\\Roaming",
                             "C:\\Users\\u\\AppData",
                             "C:\\Users\\u\\Contacts",
                             "C:\\Users\\u\\favorites",
                             "C:\\Users\\u\\Links",
                             "C:\\Users\\u\\Music",
                             "C:\\Users\\u\\Saved Games",
                             "C:\\Users\\u\\Searches",
                             "C:\\Users\\u\\3D Objects",
                             "C:\\Users\\u\\OneDrive",
                             "C:\\Users\\alice\\Desktop",
                             "C:\\Users\\Public\\Libraries",
                             "C:\\Users\\Public\\Documents",
                             "C:\\Users\\u\\.vscode\\empty",
                             "C:\\Program Files\\App\\empty",
                             "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive",
                             "D:\\$Recycle.Bin\\x"})
        EXPECT_FALSE(empty_directory_place_ok(path)) << path;
    for (const char* path : {"C:\\Users\\u\\Music\\empty", "C:\\Users\\u\\AppData\\Local\\App\\empty",
                             "C:\\Users\\u\\AppData\\Local\\Temp\\empty", "C:\\Users\\Public\\Other"})
        EXPECT_TRUE(empty_directory_place_ok(path)) << path;
}

// A heuristic id sent by the page is taken only where its search looks and by the names it takes.
TEST_F(PlaceTests, HeuristicIdsOnlyWhereTheirSearchesLook) {
    const std::string L = "C:\\Users\\u\\AppData\\Local";
    const struct {
        const char* id;
        std::string path;
        bool taken;
    } rows[] = {
        {"appdata-cache-scan", L + "\\App\\Cache", true},
        {"appdata-cache-scan", L + "\\Cache", true},
        {"appdata-cache-scan", "C:\\Users\\u\\AppData\\LocalLow\\Game\\ShaderCache", true},
        {"appdata-cache-scan", "C:\\Users\\u\\AppData\\Roaming\\Tool\\Crashpad", true},
        {"appdata-cache-scan", L + "\\App\\Microsoft\\GPUCache", true},  // skip names hold at level 1
        {"appdata-cache-scan", L + "\\a\\b\\c\\d\\e\\Cache", true},
        {"appdata-cache-scan", L + "\\a\\b\\c\\d\\e\\f\\Cache", false},  // seven levels down
        {"appdata-cache-scan", L + "\\Microsoft\\Edge\\Cache", false},
        {"appdata-cache-scan", L + "\\Temp\\Vendor\\Cache", false},
        {"appdata-cache-scan", "C:\\Users\\u\\AppData\\Roaming\\.minecraft\\saves\\cache", false},
        {"appdata-cache-scan", L + "\\App\\$x\\Cache", false},
        {"appdata-cache-scan", "C:\\Users\\u\\AppData\\Other\\Cache", false},
        {"appdata-cache-scan", "C:\\Users\\alice\\AppData\\Local\\App\\Cache", false},
        {"appdata-cache-scan", L + "\\App\\Settings", false},
        {"program-cache-scan", "C:\\Program Files\\Vendor\\App\\logs", true},
        {"program-cache-scan", "C:\\ProgramData\\Vendor\\Microsoft\\Temp", true},
        {"program-cache-scan", "C:\\Program Files (x86)\\Tool\\cache", true},
        {"program-cache-scan", "C:\\Program Files\\Microsoft\\Temp", false},
        {"program-cache-scan", "C:\\ProgramData\\.vendor\\cache", false},
        {"program-cache-scan", "C:\\Windows\\Temp", false},
        {"program-cache-scan", "D:\\Program Files\\App\\cache", false},
        {"drive-cache-scan", "D:\\Games\\X\\Cache", true},
        {"drive-cache-scan", "D:\\a\\b\\c\\d\\e\\Temp", true},  // the index road has no depth bound
        {"drive-cache-scan", "D:\\Temp", false},                // a whole top-level folder
        {"drive-cache-scan", "D:\\repo\\.git\\logs", false},
        {"drive-cache-scan", "D:\\$RECYCLE.BIN\\S-1-5-21-1-2-3-1001\\x\\Cache", false},
        {"drive-cache-scan", "D:\\Windows\\Temp", false},
        {"drive-cache-scan", "D:\\ProgramData\\Vendor\\Cache", false},
        {"drive-cache-scan", "C:\\Games\\X\\Cache", false},  // the system drive
        {"drive-cache-scan", "D:\\Games\\X\\Saves", false},
    };
    const RuleEngine rules({}, "1", "");
    const SafetyGuard guard = SafetyGuard::create();
    for (const auto& row : rows) {
        const TargetDecision d = decide_target(TargetRef{row.id, "app_cache", row.path}, rules, true, guard);
        EXPECT_EQ(d.plan.has_value(), row.taken) << row.id << " " << row.path;
    }
}

TEST(FileAge, ACutoffThatCannotBeComputedAdmitsNothing) {
    const int64_t now = 1'800'000'000;  // 2027
    EXPECT_FALSE(age_cutoff_at(0, now));
    auto week = age_cutoff_at(7, now);
    ASSERT_TRUE(week);
    EXPECT_TRUE(old_enough(now - 7 * kSecondsPerDay, week));
    EXPECT_FALSE(old_enough(now - 7 * kSecondsPerDay + 1, week));
    // Before the epoch, and where a product in 100 ns ticks would wrap: no file is old enough.
    for (uint32_t days : {1'000'000u, 21'350'399u, UINT32_MAX}) {
        auto cutoff = age_cutoff_at(days, now);
        ASSERT_TRUE(cutoff) << days;
        EXPECT_TRUE(cutoff->nothing) << days;
        EXPECT_FALSE(old_enough(INT64_MIN, cutoff)) << days;
    }
}

}  // namespace
}  // namespace velmora::engine
