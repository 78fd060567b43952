#include "engine/scan/snapshot_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_test_support.h"
#include "commands/detector.h"
#include "platform/file_system.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using testing::make_file;

TEST(SnapshotFileName, Table) {
    struct Case {
        const char* name;
        bool qualifies;
    };
    const Case cases[] = {
        {"1700000000000.jpg", true},
        {"000123", true},
        {"42.tmp", true},
        {"7.PNG", true},
        {"12.34.jpg", false},
        {"123.", false},
        {"snap_001.png", false},
        {"123.tar~", false},
        {".123", false},
        {"", false},
        {"12a", false},
        {"１２.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_snapshot_file_name(c.name), c.qualifies) << c.name;
}

TEST(SizeText, ShortestExactForm) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0KB"},        {1000, "0.9765625KB"},
        {524288, "512KB"}, {1048575, "1023.9990234375KB"},
        {1048576, "1MB"},  {1572864, "1.5MB"},
        {10240, "10KB"},   {1048576ull * 1000000000000ull, "1000000000000MB"},  // never an exponent
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(SnapshotArgument, MinTotalMb) {
    struct Case {
        double value;
        bool ok;
        uint64_t mb;
    };
    const Case cases[] = {
        {-1, false, 0},   {-0.0, true, 0},          {0.5, true, 0},
        {50.9, true, 50}, {1e30, true, UINT64_MAX}, {18446744073709551615.0, true, UINT64_MAX},
    };
    for (const auto& c : cases) {
        auto r = commands::min_total_mb_from(c.value);
        ASSERT_EQ(r.ok(), c.ok) << c.value;
        if (c.ok)
            EXPECT_EQ(*r, c.mb) << c.value;
        else
            EXPECT_EQ(r.error().message(), "参数 min_total_mb 必须是非负数字");
    }
}

// A folder with `count` numbered files; file i has size sizes(i).
template <typename SizeOf>
void make_pile(const std::string& dir, int count, SizeOf sizes, const std::string& ext = ".jpg") {
    for (int i = 1; i <= count; ++i)
        make_file(dir + "\\" + std::to_string(i) + ext, std::string(sizes(i), 'x'));
}

class SnapshotMachine : public ::testing::Test {
protected:
    void SetUp() override {
        local = scratch.path("Local");
        roaming = scratch.path("Roaming");
        env.set("USERPROFILE", scratch.root());  // the application-data folders lie in the profile
        env.set("LOCALAPPDATA", local);
        env.set("APPDATA", roaming);
        ASSERT_TRUE(platform::create_directories(local));
        ASSERT_TRUE(platform::create_directories(roaming));
    }

    std::vector<std::string> dirs(const std::vector<SnapshotPile>& piles) {
        std::vector<std::string> out;
        for (const auto& p : piles) out.push_back(p.dir);
        return out;
    }

    testing::ScratchMachine scratch;
    testing::EnvOverride env;
    std::string local, roaming;
};

TEST_F(SnapshotMachine, CountSpreadDepthAndGuard) {
    make_pile(local + "\\a\\forty-nine", 49, [](int) { return 10; });
    make_pile(local + "\\a\\fifty", 50, [](int) { return 10; });
    // The smallest file 100 bytes, the largest 200 (twice) or 201 (more than twice).
    make_pile(local + "\\spread200", 50, [](int i) { return i == 1 ? 100 : i == 2 ? 200 : 150; });
    make_pile(local + "\\spread201", 50, [](int i) { return i == 1 ? 100 : i == 2 ? 201 : 150; });
    make_pile(local + "\\l1\\l2\\l3", 50, [](int) { return 11; });
    make_pile(local + "\\m1\\m2\\m3\\m4", 50, [](int) { return 12; });
    // The program's own folder is protected.
    make_pile(local + "\\Velmora\\shots", 50, [](int) { return 13; });
    // Names that do not qualify make no pile, whatever their number.
    make_pile(
        roaming + "\\named", 60, [](int) { return 10; }, ".tar~");
    make_pile(
        roaming + "\\app\\cache", 50, [](int) { return 20; }, "");

    testing::LogRecorder log;
    auto piles = detect_snapshot_piles(0);
    std::vector<std::string> expected = {roaming + "\\app\\cache", local + "\\spread200",
                                         local + "\\l1\\l2\\l3", local + "\\a\\fifty"};
    // Totals: 7,500 (spread200), 1,000, 550, 500.
    std::sort(expected.begin(), expected.end());
    auto found = dirs(piles);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    ASSERT_EQ(piles.size(), 4u);
    EXPECT_EQ(piles[0].dir, local + "\\spread200");
    EXPECT_EQ(piles[0].total_bytes, 100u + 200u + 48u * 150u);
    EXPECT_EQ(piles[0].pattern_desc, "纯数字快照文件 ×50，单文件 0.09765625KB~0.1953125KB");
    EXPECT_EQ(piles[1].dir, roaming + "\\app\\cache");
    EXPECT_TRUE(log.contains(log::Level::Warn, "快照堆积候选目录被安全守卫阻止，已跳过"));
    EXPECT_TRUE(log.contains(log::Level::Info, "快照堆积检测完成"));
}

TEST_F(SnapshotMachine, DescriptionAndExamplesInListingOrder) {
    const std::string dir = local + "\\shots";
    make_pile(dir, 60, [](int) { return 10240; });
    auto piles = detect_snapshot_piles(0);
    ASSERT_EQ(piles.size(), 1u);
    EXPECT_EQ(piles[0].file_count, 60u);
    EXPECT_EQ(piles[0].total_bytes, 60u * 10240u);
    EXPECT_EQ(piles[0].pattern_desc, "纯数字快照文件 ×60，单文件 10KB~10KB");
    auto listed = platform::list_directory(dir);
    ASSERT_TRUE(listed);
    std::vector<std::string> first_five;
    for (size_t i = 0; i < 5; ++i) first_five.push_back((*listed)[i].name);
    EXPECT_EQ(piles[0].example_files, first_five);
    EXPECT_EQ(to_json(piles[0]).dump(), Json({{"dir", dir},
                                              {"file_count", 60},
                                              {"total_bytes", 614400},
                                              {"pattern_desc", "纯数字快照文件 ×60，单文件 10KB~10KB"},
                                              {"example_files", first_five}})
                                            .dump());
}

TEST_F(SnapshotMachine, MinimumTotalInMegabytes) {
    // 50 × 21 KiB = 1,075,200 bytes: above 1 MB, below 2 MB.
    make_pile(local + "\\p", 50, [](int) { return 21504; });
    struct Case {
        uint64_t mb;
        size_t found;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{uint64_t{1} << 44, 0}, Case{UINT64_MAX, 0}})
        EXPECT_EQ(detect_snapshot_piles(c.mb).size(), c.found) << c.mb;
}

TEST_F(SnapshotMachine, MissingVariableSkipsOnlyItsRoot) {
    make_pile(local + "\\p", 50, [](int) { return 5; });
    make_pile(roaming + "\\q", 50, [](int) { return 5; });
    env.unset("APPDATA");
    testing::LogRecorder log;
    auto piles = detect_snapshot_piles(0);
    EXPECT_EQ(dirs(piles), std::vector<std::string>{local + "\\p"});
    EXPECT_TRUE(log.contains(log::Level::Warn, "环境变量缺失，跳过该扫描根"));

    // A LOCALAPPDATA that names no folder leaves the guard without its app-data entry: it
    // refuses every candidate, so nothing is offered at all.
    env.set("LOCALAPPDATA", "  ");
    env.set("APPDATA", roaming);
    EXPECT_TRUE(detect_snapshot_piles(0).empty());
}

TEST_F(SnapshotMachine, FiftyLargestOfSixty) {
    for (int k = 1; k <= 60; ++k)
        make_pile(
            local + "\\p" + std::to_string(k), 50, [k](int) { return k; }, "");
    auto piles = detect_snapshot_piles(0);
    ASSERT_EQ(piles.size(), 50u);
    for (size_t i = 0; i < piles.size(); ++i) {
        EXPECT_EQ(piles[i].dir, local + "\\p" + std::to_string(60 - i));
        EXPECT_EQ(piles[i].total_bytes, 50u * (60 - i));
    }
}

TEST_F(SnapshotMachine, EntryLimitCutsTheListing) {
    const std::string dir = local + "\\limited";
    make_pile(dir, 50, [](int) { return 3; });
    auto listed = platform::list_directory(dir);
    ASSERT_TRUE(listed);
    testing::LogRecorder log;
    SnapshotLimits limits;
    limits.entries_per_dir = 49;
    EXPECT_TRUE(detect_snapshot_piles(0, limits).empty());
    EXPECT_TRUE(log.contains(log::Level::Warn, "目录条目数超限，提前截断该目录的遍历"));
    limits.entries_per_dir = 50;
    EXPECT_EQ(detect_snapshot_piles(0, limits).size(), 1u);
}

}  // namespace
}  // namespace velmora::engine
