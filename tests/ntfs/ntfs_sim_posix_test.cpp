// The index build on the simulated machine: raw images behind "\\.\X:", the change-journal
// fallback, activation, and the refusals a process without administrator rights meets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/scan/usn_helpers.h"
#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"
#include "support/event_recorder.h"
#include "support/subprocess.h"

namespace velmora::ntfs_test {
namespace {

namespace fs = std::filesystem;
using platform::NtfsError;

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-ntfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("VELMORA_SIM_ROOT", root_.c_str(), 1);
        machine_json(R"({"elevation": "elevated"})");
    }
    void TearDown() override {
        ::unsetenv("VELMORA_SIM_ROOT");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void machine_json(const std::string& text) { std::ofstream(root_ / "machine.json") << text; }
    void file(const std::string& relative, const std::string& text = "x") {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void image(char letter, const std::string& name) {
        fs::create_directories(root_ / letter_str(letter));
        fs::create_directories(root_ / "images");
        fs::create_symlink(image_file(name), root_ / "images" / (letter_str(letter) + ".img"));
    }
    void flag(char letter, const std::string& suffix) {
        fs::create_directories(root_ / "journal");
        std::ofstream(root_ / "journal" / (letter_str(letter) + suffix)) << "1";
    }
    bool has_flag(char letter, const std::string& suffix) {
        return fs::exists(root_ / "journal" / (letter_str(letter) + suffix));
    }
    static std::string letter_str(char c) { return std::string(1, c); }

    fs::path root_;
};

TEST_F(SimMachine, ReadsARawImageThroughTheDevicePath) {
    image('D', "main-512s-4k-1k");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("d:\\");
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_TRUE(index.value()->file_sizes);
    expect_matches_oracle(*index.value(), "main-512s-4k-1k");
    EXPECT_TRUE(log.contains(log::Level::Info, "[PERF] MFT 直读：$MFT 大小 "));
    EXPECT_TRUE(log.contains(log::Level::Info, "[PERF] MFT 直读完成："));
    EXPECT_FALSE(log.contains(log::Level::Warn, "回退"));
}

TEST_F(SimMachine, FallsBackToTheJournalAndActivatesIt) {
    file("C/Users/alice/a.txt");
    file("C/Users/alice/空 文件.log");
    file("C/Windows/Temp/t.tmp");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("C:");
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_FALSE(index.value()->file_sizes);
    EXPECT_TRUE(has_flag('C', ".active"));
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "MFT 直读失败: NTFS API 错误 (0x80070001): ReadFile 失败（偏移 0）"));
    EXPECT_TRUE(
        log.contains(log::Level::Warn,
                     "MFT 直读失败（NTFS API 错误 (0x80070001): ReadFile 失败（偏移 0）），回退 USN 枚举"));
    EXPECT_TRUE(log.contains(log::Level::Info, "USN Journal 已激活（或已存在）: \\\\.\\C:"));

    auto dirs = engine::directory_map(index.value()->records);
    std::set<std::string> paths;
    for (const auto& r : index.value()->records) {
        EXPECT_EQ(r.size, 0u);
        if (auto p = platform::resolve_record_path(r, dirs, "C:\\")) paths.insert(*p);
    }
    EXPECT_EQ(paths, (std::set<std::string>{"C:\\Users", "C:\\Users\\alice", "C:\\Users\\alice\\a.txt",
                                            "C:\\Users\\alice\\空 文件.log", "C:\\Windows",
                                            "C:\\Windows\\Temp", "C:\\Windows\\Temp\\t.tmp"}));
}

TEST_F(SimMachine, EmptyMftFallsBackWithItsOwnLine) {
    // A valid geometry and $MFT whose records are all unusable: the read yields nothing.
    SynthOptions o{512, 8, 1024, {{16, 64}}, SIZE_MAX, 0};
    Bytes img = make_synthetic_volume(o);
    for (uint64_t n : {0, 5}) img[16 * 4096 + n * 1024 + 0x16] = 0;  // clear "in use"
    fs::create_directories(root_ / "images");
    std::ofstream(root_ / "images" / "E.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    file("E/only.txt");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("E:");
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_TRUE(log.contains(log::Level::Warn, "MFT 直读结果为空（异常卷），回退 USN 枚举"));
    ASSERT_EQ(index.value()->records.size(), 1u);
    EXPECT_EQ(index.value()->records[0].name, "only.txt");
}

TEST_F(SimMachine, JournalThatCannotBeActivatedIsReported) {
    file("C/a.txt");
    flag('C', ".deny-write");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("C:");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, NtfsError::Kind::NoActiveJournal);
    EXPECT_TRUE(log.contains(log::Level::Warn,
                             "以读写权限打开卷 \\\\.\\C: 失败，跳过 USN Journal 激活（继续尝试枚举）"));
}

TEST_F(SimMachine, ActivationCountsFailuresPerFixedDrive) {
    machine_json(R"({"elevation": "elevated", "drives": [{"letter": "E", "type": "removable"}]})");
    file("C/a.txt");
    file("D/b.txt");
    file("E/c.txt");
    flag('D', ".deny-write");
    testing::LogRecorder log;
    EXPECT_EQ(platform::activate_usn_on_fixed_drives(), 1u);
    EXPECT_TRUE(has_flag('C', ".active"));
    EXPECT_FALSE(has_flag('D', ".active"));
    EXPECT_FALSE(has_flag('E', ".active"));
    EXPECT_TRUE(
        log.contains(log::Level::Warn,
                     "USN journal activation failed on 'D:\\': 无法打开卷设备: 以读写权限打开卷 \\\\.\\D: "
                     "被拒绝访问（ERROR_ACCESS_DENIED），请以管理员权限运行"));
    // Once active, the enumeration works without the read-write open.
    auto index = platform::enumerate_usn("c:");
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_EQ(index->records.size(), 1u);
}

TEST_F(SimMachine, WithoutAdministratorRightsTheOpensAreRefused) {
    machine_json(R"({"elevation": "not_elevated"})");
    file("C/a.txt");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("C:");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(),
              "无法打开卷设备: 打开卷 \\\\.\\C: 被拒绝访问（ERROR_ACCESS_DENIED），请以管理员权限运行");
    size_t fallback_lines = 0;
    for (const auto& line : log.lines())
        if (line.message.find("回退 USN 枚举") != std::string::npos) ++fallback_lines;
    EXPECT_EQ(fallback_lines, 1u);
    auto rw = platform::open_volume_rw("C:");
    ASSERT_FALSE(rw.ok());
    EXPECT_EQ(
        rw.error().display(),
        "无法打开卷设备: 以读写权限打开卷 \\\\.\\C: 被拒绝访问（ERROR_ACCESS_DENIED），请以管理员权限运行");
    EXPECT_EQ(platform::activate_usn_on_fixed_drives(), 1u);
    auto missing = platform::open_volume_read("Q:");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "无法打开卷设备: 打开卷 \\\\.\\Q: 失败（错误码: 0x80070002）");
}

TEST_F(SimMachine, OtherFileSystemsAreNotNtfs) {
    machine_json(
        R"({"elevation": "elevated", "drives": [{"letter": "D", "fs": "FAT32"}, {"letter": "E", "fs": "ntfs"},)"
        R"( {"letter": "F", "failing": true}]})");
    file("D/a.txt");
    file("E/a.txt");
    auto index = platform::build_volume_index("D:");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(), "目标卷不是 NTFS 文件系统（实际为: FAT32）");
    auto ntfs = platform::is_ntfs_volume("E:\\");
    ASSERT_TRUE(ntfs.ok());
    EXPECT_TRUE(ntfs.value());
    EXPECT_FALSE(platform::is_ntfs_volume("D:").value());
    // A volume whose file-system name cannot be read: the journal path reports the failed call.
    file("F/a.txt");
    auto failing = platform::build_volume_index("F:");
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().kind, NtfsError::Kind::Api);
    EXPECT_EQ(failing.error().text, "GetVolumeInformationW 失败（路径: F:\\）");
}

// A drive the system does not call NTFS is never read as one, whatever its first sector claims.
TEST_F(SimMachine, ADriveReportedRawIsNotReadAsNtfs) {
    machine_json(R"({"elevation": "elevated", "drives": [{"letter": "D", "fs": "RAW"}]})");
    image('D', "main-512s-4k-1k");
    testing::LogRecorder log;
    auto index = platform::build_volume_index("D:");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(), "目标卷不是 NTFS 文件系统（实际为: RAW）");
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("MFT 直读"), std::string::npos);
}

// A cancelled build ends there: no journal road after it.
TEST_F(SimMachine, ACancelledBuildTakesNoFallback) {
    image('D', "main-512s-4k-1k");
    file("D/a.txt");
    flag('D', ".active");
    std::atomic<bool> cancel{true};
    testing::LogRecorder log;
    auto index = platform::build_volume_index("D:", &cancel);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, NtfsError::Kind::Cancelled);
    EXPECT_TRUE(log.contains(log::Level::Info, "MFT 直读随扫描取消而停止"));
    EXPECT_FALSE(log.contains(log::Level::Warn, "回退 USN 枚举"));
}

TEST_F(SimMachine, ActivateUsnModeExitsWithTheActivationResult) {
    file("C/a.txt");
    file("D/b.txt");
    auto all = velmora::testing::run_program(velmora::testing::product_exe(), {"--activate-usn"});
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_EQ(all.out, "");
    EXPECT_TRUE(has_flag('C', ".active"));
    EXPECT_TRUE(has_flag('D', ".active"));
    flag('E', ".deny-write");
    file("E/c.txt");
    auto one_fails = velmora::testing::run_program(velmora::testing::product_exe(), {"--activate-usn"});
    EXPECT_EQ(one_fails.exit_code, 1);
    EXPECT_EQ(one_fails.out, "");
    EXPECT_EQ(one_fails.err, "");
}

}  // namespace
}  // namespace velmora::ntfs_test
