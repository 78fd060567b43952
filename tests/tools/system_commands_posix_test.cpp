// The drive, disk, elevation and folder commands on simulated machines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "commands/system.h"
#include "platform/elevation.h"
#include "support/canned_tool.h"
#include "support/event_recorder.h"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;

class SystemCommands : public ::testing::Test {
protected:
    testing::ToolMachine machine;

    fs::path host(const std::string& rel) { return fs::path(machine.host_root()) / rel; }
    void write_host(const std::string& rel, const std::string& bytes) {
        fs::create_directories(host(rel).parent_path());
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }
    void machine_json(const std::string& text) { write_host("machine.json", text); }
    std::string opened_log() {
        std::ifstream in(host("opened.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SystemCommands, ListsFixedAndRemovableDrivesOnly) {
    write_host("C/Windows/a.bin", std::string(300, 'x'));
    write_host("C/Users/b.bin", std::string(700, 'y'));
    fs::create_directories(host("D"));
    machine_json(R"({"drives": [
        {"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS", "capacity": 100000},
        {"letter": "D", "type": "removable", "label": "U盘", "fs": "FAT32", "capacity": 5000},
        {"letter": "E", "type": "cdrom", "fs": "CDFS", "capacity": 700},
        {"letter": "F", "type": "network", "fs": "NTFS", "capacity": 800},
        {"letter": "G", "type": "fixed", "failing": true},
        {"letter": "R", "type": "ramdisk"},
        {"letter": "k", "type": "fixed", "fs": "exFAT", "capacity": 0}
    ]})");
    // A drive folder without an entry is a fixed NTFS drive without label.
    fs::create_directories(host("H"));

    const Json drives = available_drives();
    const Json expected = Json::parse(R"([
        {"letter": "C:", "drive_type": "fixed", "volume_label": "系统", "file_system": "NTFS",
         "total_bytes": 100000, "free_bytes": 99000},
        {"letter": "D:", "drive_type": "removable", "volume_label": "U盘", "file_system": "FAT32",
         "total_bytes": 5000, "free_bytes": 5000},
        {"letter": "G:", "drive_type": "fixed", "volume_label": "", "file_system": "",
         "total_bytes": 0, "free_bytes": 0},
        {"letter": "H:", "drive_type": "fixed", "volume_label": "", "file_system": "NTFS",
         "total_bytes": 274877906944, "free_bytes": 274877906944},
        {"letter": "K:", "drive_type": "fixed", "volume_label": "", "file_system": "exFAT",
         "total_bytes": 0, "free_bytes": 0}
    ])");
    EXPECT_EQ(drives, expected) << drives.dump(2);
    // Field order is part of the answer.
    std::vector<std::string> keys;
    for (auto& [k, v] : drives[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"letter", "drive_type", "volume_label", "file_system",
                                              "total_bytes", "free_bytes"}));
}

TEST_F(SystemCommands, DiskInfo) {
    write_host("C/pagefile.sys", std::string(2500, 'p'));
    fs::create_directories(host("D"));
    machine_json(R"({"drives": [
        {"letter": "C", "capacity": 10000},
        {"letter": "D", "type": "removable", "fs": "FAT32", "capacity": 4000},
        {"letter": "E", "capacity": 0},
        {"letter": "G", "failing": true}
    ]})");

    auto c = disk_info("C:");
    ASSERT_TRUE(c) << c.error().full_text();
    EXPECT_EQ(c->dump(), R"({"total_bytes":10000,"used_bytes":2500,"free_bytes":7500,"usage_percent":25.0,)"
                         R"("drive_letter":"C:","file_system":"NTFS"})");

    // The drive text is echoed as given; a FAT32 volume is still reported as NTFS.
    for (const char* d : {"D:", "D:\\", "d:"}) {
        auto r = disk_info(d);
        ASSERT_TRUE(r) << d;
        EXPECT_EQ((*r)["drive_letter"], d);
        EXPECT_EQ((*r)["file_system"], "NTFS");
        EXPECT_EQ((*r)["total_bytes"], 4000u);
    }

    auto empty = disk_info("E:");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["usage_percent"], 0.0);

    for (const char* d : {"G:", "Q:", "", "not a drive"}) {
        auto r = disk_info(d);
        ASSERT_FALSE(r) << d;
        EXPECT_EQ(r.error().message(), "无法读取磁盘信息，请确认权限");
    }
}

TEST_F(SystemCommands, UsedNeverExceedsTotal) {
    write_host("C/big.bin", std::string(5000, 'b'));
    machine_json(R"({"drives": [{"letter": "C", "capacity": 1000}]})");
    auto space = query_disk_space("C:");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->free_bytes, 0u);
    EXPECT_EQ(space->used_bytes, 1000u);
    EXPECT_EQ(space->usage_percent, 100.0);
}

TEST_F(SystemCommands, AdminPrivileges) {
    struct Case {
        const char* json;
        std::optional<bool> result;  // none: the command fails
    };
    const Case cases[] = {
        {R"({"elevation": "elevated"})", true},
        {R"({"elevation": "not_elevated"})", false},
        {R"({})", false},
        {R"({"elevation": "query_fails"})", std::nullopt},
        {R"({"elevation": "sometimes"})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        machine_json(c.json);
        auto r = admin_privileges();
        if (c.result) {
            ASSERT_TRUE(r) << c.json;
            EXPECT_EQ(*r, *c.result) << c.json;
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().message(), "权限检查失败，请重试");
        }
    }
    machine_json(R"({"elevation": "query_fails"})");
    auto raw = platform::is_elevated();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), platform::kTokenQueryFailed);
    EXPECT_EQ(raw.error().chain().size(), 2u);
}

TEST_F(SystemCommands, OpenFolder) {
    write_host("C/Users/me/Downloads/report, final 1.pdf", "x");
    struct Case {
        std::string path;
        std::optional<bool> is_directory;
        std::string logged;  // the line recorded, empty when the call fails
        std::string error;
    };
    // What the path is now chooses the road, never the page's isDirectory: a folder (a drive root
    // too) is opened; a file or a path that is gone is shown selected, never opened itself.
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads", std::nullopt, "explore\tC:\\Users\\me\\Downloads\n", ""},
        {"C:\\Users\\me\\Downloads", false, "explore\tC:\\Users\\me\\Downloads\n", ""},
        {"C:\\", std::nullopt, "explore\tC:\\\n", ""},
        {"C:\\Users\\me\\Downloads\\report, final 1.pdf", std::nullopt,
         "select\tC:\\Users\\me\\Downloads\\report, final 1.pdf\n", ""},
        {"C:\\Users\\me\\Downloads\\report, final 1.pdf", true,
         "select\tC:\\Users\\me\\Downloads\\report, final 1.pdf\n", ""},
        {"C:\\Users\\me\\gone", std::nullopt, "select\tC:\\Users\\me\\gone\n", ""},
        {"C:\\Users\\me\\gone", true, "select\tC:\\Users\\me\\gone\n", ""},
        // Nothing but a path on one of this machine's drives is shown.
        {"\\\\host\\share\\x", true, "", "无法打开文件夹: 仅支持本机绝对路径"},
        {"\\\\?\\C:\\Users", true, "", "无法打开文件夹: 仅支持本机绝对路径"},
        {"Users\\me", std::nullopt, "", "无法打开文件夹: 仅支持本机绝对路径"},
        {"C:Users", false, "", "无法打开文件夹: 仅支持本机绝对路径"},
        {"", std::nullopt, "", "无法打开文件夹: 仅支持本机绝对路径"},
        {std::string("C:\\Users\0\\me", 12), true, "", "无法打开文件夹: 仅支持本机绝对路径"},
    };
    for (const auto& c : cases) {
        fs::remove(host("opened.log"));
        auto s = open_folder(c.path, c.is_directory);
        if (c.error.empty()) {
            ASSERT_TRUE(s) << c.path << ": " << s.error().message();
        } else {
            ASSERT_FALSE(s) << c.path;
            EXPECT_EQ(s.error().message(), c.error);
        }
        EXPECT_EQ(opened_log(), c.logged) << c.path;
    }
}

TEST_F(SystemCommands, LogsEachCallUnderItsName) {
    write_host("C/Users/a.bin", std::string(250, 'a'));
    machine_json(R"({"elevation": "elevated", "drives": [
        {"letter": "C", "capacity": 1000}, {"letter": "E", "type": "cdrom"}]})");
    using log::Level;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::pair<Level, std::string>> lines;  // a line ending in '*' is a prefix
    };
    const Case cases[] = {
        {"drives",
         [] { available_drives(); },
         {{Level::Info, "[get_available_drives] 被调用"},
          {Level::Info, "[get_available_drives] 枚举完成: 1 个驱动器"}}},
        {"disk",
         [] { (void)disk_info("C:"); },
         {{Level::Info, "[get_disk_info] 被调用 drive=C:"},
          {Level::Info, "[get_disk_info] 成功: total=1000, used=250, free=750, percent=25.0%"}}},
        {"disk fails",
         [] { (void)disk_info("Q:"); },
         {{Level::Info, "[get_disk_info] 被调用 drive=Q:"},
          {Level::Error, "[get_disk_info] 错误: 无法读取磁盘 drive=Q: error=*"}}},
        {"admin",
         [] { (void)admin_privileges(); },
         {{Level::Info, "[check_admin_privileges] 被调用"},
          {Level::Info, "[check_admin_privileges] 结果: is_elevated=true"}}},
        {"version", [] { app_version(); }, {{Level::Info, "[get_app_version] 被调用, 结果: 1.1.0"}}},
        {"folder",
         [] { (void)open_folder("C:\\Users", std::nullopt); },
         {{Level::Info, "[open_folder] 被调用 path=C:\\Users is_directory=None"},
          {Level::Info, "[open_folder] 成功打开 path=C:\\Users"}}},
        {"gone folder",
         [] { (void)open_folder("C:\\gone", true); },
         {{Level::Info, "[open_folder] 被调用 path=C:\\gone is_directory=Some(true)"},
          {Level::Info, "[open_folder] 成功打开 path=C:\\gone"}}},
        {"file",
         [] { (void)open_folder("C:\\Users\\a.bin", false); },
         {{Level::Info, "[open_folder] 被调用 path=C:\\Users\\a.bin is_directory=Some(false)"},
          {Level::Info, "[open_folder] 成功打开 path=C:\\Users\\a.bin"}}},
    };
    for (const auto& c : cases) {
        std::vector<testing::LogLine> got;
        {
            testing::LogRecorder log;
            c.call();
            for (auto& line : log.lines())
                if (line.target == "velmora::commands::system") got.push_back(line);
        }
        ASSERT_EQ(got.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const auto& [level, text] = c.lines[i];
            EXPECT_EQ(got[i].level, level) << c.what << ": " << got[i].message;
            if (text.ends_with('*'))
                EXPECT_TRUE(got[i].message.starts_with(text.substr(0, text.size() - 1))) << got[i].message;
            else
                EXPECT_EQ(got[i].message, text) << c.what;
        }
    }
    machine_json(R"({"elevation": "query_fails"})");
    testing::LogRecorder log;
    (void)admin_privileges();
    EXPECT_TRUE(log.contains(
        Level::Error,
        "[check_admin_privileges] 错误 error=GetTokenInformation 失败：无法查询 TokenElevation"));
}

}  // namespace
}  // namespace velmora::commands
