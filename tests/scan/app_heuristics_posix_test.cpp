// The heuristic walks on simulated machines with a data drive D:.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/scan/app_scanner.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/event_recorder.h"
#include "support/fixture_index.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86'400;

void put(const std::string& path, size_t bytes, int64_t age_seconds = 30 * kDay) {
    testing::make_file(path, std::string(bytes, 'x'));
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{now - age_seconds, 0}).ok()) << path;
}

std::string host_of(const std::string& windows_path) {
    std::string out = std::string(::getenv("VELMORA_SIM_ROOT")) + "/" + windows_path.substr(0, 1);
    for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
    return out;
}

std::shared_ptr<const RuleEngine> no_rules() {
    return std::make_shared<const RuleEngine>(std::vector<CleanRule>{}, "1", "now");
}

std::vector<std::string> paths_of(const std::vector<ScanItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.path);
    return out;
}

class Heuristics : public ::testing::Test {
protected:
    testing::ScratchMachine machine_;
};

TEST_F(Heuristics, AppDataDepthsSkipNamesAndHiddenFolders) {
    const std::string L = "C:\\Users\\u\\AppData\\Local";
    put(L + "\\Cache\\top.bin", 1);           // level 1: found
    put(L + "\\Microsoft\\Cache\\m.bin", 1);  // skipped name at level 1
    put(L + "\\Temp\\Vendor\\Cache\\t.bin", 1);
    put(L + "\\a\\b\\c\\d\\e\\Cache\\six.bin", 1);       // level 6: found
    put(L + "\\a\\b\\c\\d\\e\\f\\Cache\\seven.bin", 1);  // level 7: not
    put(L + "\\App\\Microsoft\\GPUCache\\deep.bin", 1);  // the skip names hold at level 1 only
    put(L + "\\.hidden\\Cache\\h.bin", 1);
    put(L + "\\App\\$x\\Cache\\d.bin", 1);
    put(L + "\\App\\Code Cache\\sub\\Cache\\nested.bin", 1);               // not descended into
    ASSERT_TRUE(platform::create_directories(L + "\\Empty\\Cache").ok());  // size 0: no item
    put("C:\\Users\\u\\AppData\\LocalLow\\Game\\ShaderCache\\s.bin", 1);
    put("C:\\Users\\u\\AppData\\Roaming\\Tool\\Crashpad\\c.bin", 1);
    // A folder whose name is not valid UTF-8 is not entered.
    fs::create_directories(host_of(L) + "/Bad\xff/Cache");
    std::ofstream(host_of(L) + "/Bad\xff/Cache/b.bin") << "b";
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", L).ok());
    ASSERT_TRUE(platform::set_env_var("APPDATA", "C:\\Users\\u\\AppData\\Roaming").ok());

    AppScanner scanner("C:", no_rules());
    const auto items = scanner.appdata_search();
    EXPECT_EQ(paths_of(items), (std::vector<std::string>{
                                   "C:\\Users\\u\\AppData\\LocalLow\\Game\\ShaderCache",
                                   L + "\\a\\b\\c\\d\\e\\Cache",
                                   L + "\\App\\Code Cache",
                                   L + "\\App\\Microsoft\\GPUCache",
                                   L + "\\Cache",
                                   "C:\\Users\\u\\AppData\\Roaming\\Tool\\Crashpad",
                               }));
    for (const auto& item : items) {
        EXPECT_EQ(item.risk_level, "safe");
        EXPECT_EQ(item.rule_id, "appdata-cache-scan");
    }
    EXPECT_EQ(items[2].description, "应用缓存目录（启发式识别）: Code Cache");
    EXPECT_EQ(items[2].size_bytes, 1u);
}

TEST_F(Heuristics, TheAppDataSearchStopsAtThreeHundredFolders) {
    const std::string L = "C:\\Users\\u\\AppData\\Local";
    for (int i = 0; i < 305; ++i) put(L + "\\App" + std::to_string(1000 + i) + "\\Cache\\c.bin", 1);
    put("C:\\Users\\u\\AppData\\Roaming\\Tool\\Cache\\c.bin", 1);
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", L).ok());
    ASSERT_TRUE(platform::set_env_var("APPDATA", "C:\\Users\\u\\AppData\\Roaming").ok());
    AppScanner scanner("C:", no_rules());
    const auto items = scanner.appdata_search();
    ASSERT_EQ(items.size(), 300u);
    EXPECT_EQ(items.back().path, L + "\\App1299\\Cache");  // the next root is not searched
}

TEST_F(Heuristics, InstallationFoldersSkipDatabasesAndCountOnlyOldFiles) {
    const std::string A = "C:\\Program Files\\Vendor\\App";
    put(A + "\\logs\\old.log", 500, 8 * kDay);
    put(A + "\\logs\\new.log", 70, 3600);
    put(A + "\\data\\Log\\state.SQLite", 10);  // a database file: skipped whole
    put(A + "\\data\\Log\\old.log", 10);
    // A large folder whose database comes last is skipped too (no entry budget).
    for (int i = 0; i < 2000; ++i) put(A + "\\big\\Temp\\f" + std::to_string(10000 + i) + ".txt", 1);
    put(A + "\\big\\Temp\\zz.db-wal", 1);
    put("C:\\Program Files\\Microsoft\\Temp\\ms.log", 9);       // a system name at the top
    put("C:\\ProgramData\\Vendor\\Microsoft\\Temp\\v.log", 9);  // deeper it is searched
    put("C:\\Program Files (x86)\\Tool\\cache\\c.bin", 20);

    AppScanner scanner("C:", no_rules());
    testing::LogRecorder log;
    const auto items = scanner.installation_search();
    EXPECT_EQ(paths_of(items), (std::vector<std::string>{A + "\\logs", "C:\\Program Files (x86)\\Tool\\cache",
                                                         "C:\\ProgramData\\Vendor\\Microsoft\\Temp"}));
    EXPECT_EQ(items[0].size_bytes, 500u);
    EXPECT_EQ(items[0].risk_level, "low");
    EXPECT_EQ(items[0].rule_id, "program-cache-scan");
    EXPECT_EQ(items[0].description, "应用缓存/日志目录（安装目录启发式识别）: logs");
    EXPECT_TRUE(log.contains(
        log::Level::Info, "AppScanner: Program Files/ProgramData 兜底扫描发现 3 个缓存目录，合计 529 字节"));

    // The index road finds the same folders (it also rejects Microsoft anywhere in the path).
    AppScanner indexed("C:", no_rules());
    indexed.set_volume_index(std::make_shared<const platform::VolumeIndex>(testing::index_of_folders(
        {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}, true)));
    EXPECT_EQ(paths_of(indexed.installation_search()),
              (std::vector<std::string>{"C:\\Program Files (x86)\\Tool\\cache", A + "\\logs"}));
}

class DriveSupplement : public Heuristics {
protected:
    void SetUp() override { fs::create_directories(host_of("D:\\")); }

    std::vector<ScanItem> run(bool with_index) {
        AppScanner scanner("D:", no_rules());
        if (with_index)
            scanner.set_volume_index(
                std::make_shared<const platform::VolumeIndex>(testing::index_of_folder("D:\\", false)));
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        return scanner.drive_supplement(ScanContext{ScanConfig{}, make_cancel_flag(), "sid"}, tx);
    }
};

TEST_F(DriveSupplement, WalkAndIndexFindTheSameCacheFolders) {
    put("D:\\Games\\X\\Cache\\c.bin", 40);
    put("D:\\Work\\proj\\logs\\l.log", 3);
    put("D:\\Temp\\inner.tmp", 5);                  // directly under the root: the user's own
    put("D:\\Windows\\Temp\\w.tmp", 5);             // skipped top-level name
    put("D:\\repo\\.git\\logs\\HEAD", 5);           // below a "." folder
    put("D:\\Data\\Cache\\index.db", 5);            // holds a database
    put("D:\\a\\b\\c\\d\\Temp\\deep.tmp", 5);       // level 5: found
    put("D:\\a\\b\\c\\d\\e\\Temp\\deeper.tmp", 5);  // level 6: not

    const auto walked = run(false);
    EXPECT_EQ(paths_of(walked), (std::vector<std::string>{"D:\\a\\b\\c\\d\\Temp", "D:\\Games\\X\\Cache",
                                                          "D:\\Work\\proj\\logs"}));
    for (const auto& item : walked) {
        EXPECT_EQ(item.risk_level, "low");
        EXPECT_EQ(item.rule_id, "drive-cache-scan");
    }
    EXPECT_EQ(walked[1].description, "D: 上的缓存/临时目录: Cache");

    // The index has no depth limit; like the walk it leaves a whole top-level folder alone.
    const auto indexed = run(true);
    EXPECT_EQ(paths_of(indexed),
              (std::vector<std::string>{"D:\\Games\\X\\Cache", "D:\\Work\\proj\\logs", "D:\\a\\b\\c\\d\\Temp",
                                        "D:\\a\\b\\c\\d\\e\\Temp"}));
    EXPECT_EQ(indexed[0].description, "D: cache/temp directory: D:\\Games\\X\\Cache");
}

TEST_F(DriveSupplement, ATopLevelJunctionIsNotFollowed) {
    put("C:\\Users\\u\\AppData\\Cache\\private.bin", 99);
    ASSERT_EQ(::symlink(host_of("C:\\Users\\u").c_str(), host_of("D:\\X").c_str()), 0);
    EXPECT_TRUE(run(false).empty());
}

TEST_F(DriveSupplement, AnUnreadableRootIsLoggedAndAddsNothing) {
    fs::remove_all(host_of("D:\\"));
    testing::LogRecorder log;
    EXPECT_TRUE(run(false).empty());
    bool warned = false;
    for (const auto& line : log.lines())
        warned = warned || (line.level == log::Level::Warn &&
                            line.message.starts_with("AppScanner: cannot read drive root path=D:\\ error="));
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace velmora::engine
