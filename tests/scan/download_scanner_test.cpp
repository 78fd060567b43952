// The downloads scanner on a fixture profile with a fixed clock.
#include "engine/scan/download_scanner.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/event_recorder.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86'400;

ScanClock fixed_clock() {
    ScanClock clock;
    clock.wall = [] { return platform::SystemTimePoint(std::chrono::seconds(kNow)); };
    return clock;
}

class DownloadScannerProfile : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = machine_.path("profile");
        downloads_ = profile_ + "\\Downloads";
        ASSERT_TRUE(platform::create_directories(downloads_).ok());
        env_.set("USERPROFILE", profile_);
        env_.set("LOCALAPPDATA", profile_ + "\\AppData\\Local");
    }

    void put(const std::string& relative, size_t bytes, int64_t modified) {
        const std::string path = downloads_ + "\\" + relative;
        testing::make_file(path, std::string(bytes, 'd'));
        ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{modified, 0}).ok()) << path;
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string profile_, downloads_;
};

TEST_F(DownloadScannerProfile, AgesExtensionsAndDepth) {
    put("tool.exe", 1000, kNow - 10 * kDay);
    put("fresh.exe", 1000, kNow - 7 * kDay);
    put("eight.msi", 900, kNow - 8 * kDay);  // exactly 691,200 s: old enough
    put("SETUP.EXE", 800, kNow - 9 * kDay);
    put("notes.txt", 700, kNow - 92 * kDay);              // stale
    put("recent.txt", 600, kNow - 90 * kDay);             // not stale yet, not a package
    put("empty.zip", 0, kNow - 400 * kDay);               // length 0: never
    put("future.zip", 500, kNow + 30 * kDay);             // a future time is age 0
    put("ancient.txt", 400, -100 * kDay);                 // before 1970 counts as now
    put("sub\\inner.rar", 300, kNow - 30 * kDay);         // directly in a subfolder: examined
    put("sub\\deeper\\far.zip", 200, kNow - 300 * kDay);  // two levels down: never
    put("noext", 100, kNow - 100 * kDay);
    put(".7z", 50, kNow - 10 * kDay);  // a leading dot is no extension

    testing::LogRecorder log;
    DownloadScanner scanner(fixed_clock());
    auto run = testing::run_scanner(scanner);
    const ScanCategory& c = run.category;

    std::map<std::string, std::string> got;
    for (const auto& item : c.items) got[item.path.substr(downloads_.size() + 1)] = item.description;
    const std::map<std::string, std::string> want = {
        {"tool.exe", "过期安装包：tool.exe（10 天未使用）"},
        {"eight.msi", "过期安装包：eight.msi（8 天未使用）"},
        {"SETUP.EXE", "过期安装包：SETUP.EXE（9 天未使用）"},
        {"notes.txt", "陈旧下载文件：notes.txt（92 天未使用）"},
        {"sub\\inner.rar", "过期安装包：inner.rar（30 天未使用）"},
        {"noext", "陈旧下载文件：noext（100 天未使用）"},
    };
    EXPECT_EQ(got, want);

    // Largest first; the record carries the modification time.
    ASSERT_EQ(c.items.size(), 6u);
    EXPECT_EQ(c.items[0].path, downloads_ + "\\tool.exe");
    EXPECT_EQ(c.items[0].last_modified, static_cast<uint64_t>(kNow - 10 * kDay));
    EXPECT_EQ(c.items[0].rule_id, "download-file");
    EXPECT_EQ(c.items[0].risk_level, "medium");
    EXPECT_EQ(c.total_bytes, 1000u + 900 + 800 + 700 + 300 + 100);
    EXPECT_EQ(c.id, "downloads");
    EXPECT_EQ(c.name, "下载文件夹清理");
    EXPECT_EQ(c.icon, "downloads");
    EXPECT_EQ(c.description, "长期未使用的下载文件与过期安装包，删除前请确认不再需要");

    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[0],
              (ScanProgressEvent{"download", "sid", 5.0, downloads_, 0, 0, "正在分析下载文件夹…", false}));
    EXPECT_EQ(run.progress[1], (ScanProgressEvent{"download", "sid", 100.0, downloads_, 6, c.total_bytes,
                                                  "下载文件夹分析完成", true}));
}

TEST_F(DownloadScannerProfile, TheTwoHundredLargestAreKept) {
    for (int i = 1; i <= 250; ++i)
        put("f" + std::to_string(i) + ".zip", static_cast<size_t>(i), kNow - 10 * kDay);
    DownloadScanner scanner(fixed_clock());
    const ScanCategory c = testing::run_scanner(scanner).category;
    ASSERT_EQ(c.items.size(), 200u);
    EXPECT_EQ(c.items.front().size_bytes, 250u);
    EXPECT_EQ(c.items.back().size_bytes, 51u);
    EXPECT_EQ(c.total_bytes, (51u + 250u) * 200u / 2u);
}

TEST_F(DownloadScannerProfile, WithoutAFolderTheEmptyCategoryStillFinishes) {
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"no variable", std::nullopt, false},
        {"empty variable", std::string(), false},  // names no place of the user's: as unset
        {"no Downloads folder", machine_.path("nobody"), true},
    };
    for (const auto& c : cases) {
        if (c.profile)
            env_.set("USERPROFILE", *c.profile);
        else
            env_.unset("USERPROFILE");
        testing::LogRecorder log;
        DownloadScanner scanner(fixed_clock());
        auto run = testing::run_scanner(scanner);
        EXPECT_TRUE(run.category.items.empty()) << c.name;
        EXPECT_EQ(run.category.description, "长期未使用的下载文件与过期安装包") << c.name;
        ASSERT_EQ(run.progress.size(), 1u) << c.name;
        EXPECT_TRUE(run.progress[0].is_complete) << c.name;
        EXPECT_EQ(log.contains(log::Level::Warn, "DownloadScanner: 未找到下载文件夹 "), c.warns) << c.name;
    }
}

}  // namespace
}  // namespace velmora::engine
