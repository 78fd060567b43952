// The directory-space and migration scanners on a fixture profile: the walk, the index with and
// without sizes, the top-20 cut and the migration folders.
#include "engine/scan/dir_space_scanner.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/event_recorder.h"
#include "support/fixture_index.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

class ProfileSpace : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = machine_.path("profile");
        env_.set("USERPROFILE", profile_);
        // 25 top-level folders; folder k holds k * 100 bytes in two files, one of them nested.
        for (int k = 1; k <= 25; ++k) {
            const std::string folder = profile_ + "\\F" + std::to_string(100 + k);
            testing::make_file(folder + "\\a.bin", std::string(static_cast<size_t>(k) * 60, 'a'));
            testing::make_file(folder + "\\deep\\er\\b.bin", std::string(static_cast<size_t>(k) * 40, 'b'));
        }
        testing::make_file(profile_ + "\\programdata\\huge.bin", std::string(100000, 'p'));
        testing::make_file(profile_ + "\\loose.txt", std::string(99999, 'l'));
    }

    std::map<std::string, uint64_t> sizes_of(const ScanCategory& c) {
        std::map<std::string, uint64_t> out;
        for (const auto& item : c.items) out[item.path.substr(profile_.size() + 1)] = item.size_bytes;
        return out;
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string profile_;
};

TEST_F(ProfileSpace, TheTwentyLargestFoldersOnEveryRoad) {
    std::map<std::string, uint64_t> want;
    for (int k = 6; k <= 25; ++k) want["F" + std::to_string(100 + k)] = static_cast<uint64_t>(k) * 100;

    testing::LogRecorder log;
    DirSpaceScanner walker;
    auto walked = testing::run_scanner(walker);
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "DirSpaceScanner: USN 索引不可用，回退目录树并行遍历（较慢）"));
    EXPECT_EQ(sizes_of(walked.category), want);
    ASSERT_EQ(walked.category.items.size(), 20u);
    EXPECT_EQ(walked.category.items[0].path, profile_ + "\\F125");
    EXPECT_EQ(walked.category.items[0].rule_id, "dir-space-info");
    EXPECT_EQ(walked.category.items[0].description, "目录空间占用（仅信息展示，不参与清理）");
    EXPECT_TRUE(walked.category.items[0].is_directory);
    EXPECT_EQ(walked.category.total_bytes, (600u + 2500u) * 20u / 2u);
    EXPECT_EQ(walked.category.description, "用户目录空间占用排行（仅信息展示，不参与清理）");
    // One record after the 20th folder measured, then the final one, always 0 / 0.
    ASSERT_EQ(walked.progress.size(), 2u);
    EXPECT_EQ(walked.progress[0].scanned_items, 20u);
    EXPECT_EQ(walked.progress[0].current_path, profile_ + "\\F120");
    EXPECT_EQ(walked.progress[1],
              (ScanProgressEvent{"dir_space", "sid", 100.0, "", 0, 0, "目录空间分析完成", true}));

    for (bool sizes : {true, false}) {
        testing::LogRecorder index_log;
        DirSpaceScanner indexed;
        indexed.set_volume_index(
            std::make_shared<platform::VolumeIndex>(testing::index_of_folder(profile_, sizes)));
        auto run = testing::run_scanner(indexed);
        EXPECT_EQ(run.category.items, walked.category.items) << sizes;
        EXPECT_TRUE(
            index_log.contains(std::string("[PERF] DirSpaceScanner 索引聚合：25 个一级目录，50 个文件（") +
                               (sizes ? "纯内存聚合" : "并行 stat") + "）"))
            << sizes;
        ASSERT_EQ(run.progress.size(), 1u);
        EXPECT_TRUE(run.progress[0].is_complete);
    }
}

TEST_F(ProfileSpace, AFolderTheIndexCannotRebuildCountsZero) {
    auto index = testing::index_of_folder(profile_, true);
    for (auto& r : index.records)
        if (r.name == "F125") r.parent_frn = (1ull << 48) | 999'999;  // its parent is not in the index
    DirSpaceScanner scanner;
    scanner.set_volume_index(std::make_shared<platform::VolumeIndex>(std::move(index)));
    auto sizes = sizes_of(testing::run_scanner(scanner).category);
    EXPECT_EQ(sizes.count("F125"), 0u);  // ranked last with 0, past the 20
    EXPECT_EQ(sizes.at("F105"), 500u);
}

TEST_F(ProfileSpace, OnlyTheSystemDriveWithAProfileIsAnalysed) {
    ScanConfig other;
    other.target_drive = "D:";
    env_.set("USERPROFILE", "");
    for (const ScanConfig& config : {other, ScanConfig{}}) {
        testing::LogRecorder log;
        DirSpaceScanner scanner;
        auto run = testing::run_scanner(scanner, config);
        EXPECT_TRUE(run.category.items.empty());
        EXPECT_EQ(run.category.description, "用户目录空间占用排行（仅C盘模式启用）");
        ASSERT_EQ(run.progress.size(), 1u);
        EXPECT_TRUE(run.progress[0].is_complete);
        EXPECT_EQ(log.contains(log::Level::Warn, "DirSpaceScanner: USERPROFILE 未设置，跳过扫描"),
                  config.target_drive == "C:");
    }
}

TEST(MigrationFolders, NonEmptyStandardFoldersAreSuggested) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    const std::string profile = machine.path("profile");
    env.set("USERPROFILE", profile);
    testing::make_file(profile + "\\Downloads\\d.bin", std::string(300, 'd'));
    testing::make_file(profile + "\\Pictures\\2026\\p.jpg", std::string(200, 'p'));
    ASSERT_TRUE(platform::create_directories(profile + "\\Desktop\\empty").ok());  // no file: size 0
    // No Videos folder at all.

    testing::LogRecorder log;
    MigrationScanner scanner;
    auto run = testing::run_scanner(scanner);
    const ScanCategory& c = run.category;
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0], (ScanItem{profile + "\\Downloads", 300, "safe", "migrate-suggestion",
                                    "「Downloads」目录占用较大，可迁移到其他盘释放 C 盘空间（需手动操作）",
                                    std::nullopt, true}));
    EXPECT_EQ(c.items[1].path, profile + "\\Pictures");
    EXPECT_EQ(c.total_bytes, 500u);
    EXPECT_EQ(c.id, "migrate_suggestion");
    EXPECT_EQ(c.icon, "move");
    ASSERT_EQ(run.progress.size(), 3u);
    EXPECT_EQ(run.progress[1].phase, "正在分析迁移建议目录...");
    EXPECT_EQ(run.progress[2],
              (ScanProgressEvent{"migrate", "sid", 100.0, "", 2, 0, "迁移建议分析完成", true}));
    EXPECT_TRUE(log.contains("MigrationScanner: 分析完成，共 2 个迁移建议目录，合计 500 字节，耗时 "));

    // Switched off, another drive, or no profile: an empty category that still finishes.
    ScanConfig off;
    off.include_migration = false;
    ScanConfig other;
    other.target_drive = "D:";
    for (const ScanConfig& config : {off, other}) {
        auto empty = testing::run_scanner(scanner, config);
        EXPECT_TRUE(empty.category.items.empty());
        ASSERT_EQ(empty.progress.size(), 1u);
        EXPECT_EQ(empty.progress[0].scanned_items, 0u);
        EXPECT_TRUE(empty.progress[0].is_complete);
    }
    env.unset("USERPROFILE");
    auto none = testing::run_scanner(scanner);
    EXPECT_TRUE(none.category.items.empty());
    ASSERT_EQ(none.progress.size(), 1u);
    EXPECT_TRUE(none.progress[0].is_complete);
}

}  // namespace
}  // namespace velmora::engine
