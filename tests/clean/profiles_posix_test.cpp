// User profiles on the simulated machine: the scan's view of C:\Users and ProfileList, the
// refusals of the orphan clean-up, and the backup, verification and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clean_test_support.h"
#include "engine/clean/orphan_profile.h"
#include "engine/scan/profile_scanner.h"
#include "engine/scan/profile_tree.h"
#include "platform/file_system.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::make_file;

constexpr const char* kOldSid = "S-1-5-21-1-2-3-1001";

std::string host_root() {
    return std::getenv("VELMORA_SIM_ROOT");
}

struct Registration {
    std::string subkey;
    std::string value;  // the value's right-hand side as the .reg file writes it
};

void write_profile_list(const std::vector<Registration>& regs) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string list =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    text += "[" + list + "]\r\n\r\n";
    for (const auto& r : regs)
        text += "[" + list + "\\" + r.subkey + "]\r\n\"ProfileImagePath\"=" + r.value + "\r\n\r\n";
    fs::create_directories(host_root() + "/registry");
    std::ofstream(host_root() + "/registry/HKLM.reg", std::ios::binary) << text;
}

void write_machine(const Json& doc) {
    std::ofstream(host_root() + "/machine.json", std::ios::binary) << doc.dump(2);
}

// Every entry below a host folder: relative path -> "dir", "link -> target" or the file's bytes.
std::map<std::string, std::string> host_tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(dir))) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink())
            out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "dir";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out[rel] = bytes.str();
        }
    }
    return out;
}

// olduser's files: 3022 bytes the backup copies, 12 more in AppData and the hive files.
void make_olduser_files() {
    make_file("C:\\Users\\olduser\\a.txt", "alpha");
    make_file("C:\\Users\\olduser\\Documents\\b.docx", std::string(3000, 'b'));
    make_file("C:\\Users\\olduser\\Documents\\deep\\c.bin", std::string(17, 'c'));
    make_file("C:\\Users\\olduser\\AppData\\Local\\cache.tmp", "cache");
    make_file("C:\\Users\\olduser\\NTUSER.DAT", "hive");
    make_file("C:\\Users\\olduser\\ntuser.dat.LOG1", "log");
}

class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_user_environment(env, "C:\\Users\\me");
        users = host_root() + "/C/Users";
        for (const char* d : {"me", "alice", "olduser", "bakuser", "Public", "Default", "Default User"})
            fs::create_directories(users + "/" + d);
        fs::create_directories(host_root() + "/C/ProgramData");
        fs::create_directory_symlink("../ProgramData", users + "/All Users");
        std::ofstream(users + "/desktop.ini") << "[.ShellClassInfo]";
        fs::create_directories(host_root() + "/C/scratch/elsewhere");
        fs::create_directory_symlink("../scratch/elsewhere", users + "/linked");
        fs::create_directories(host_root() + "/C/Windows/System32/config/systemprofile");

        make_olduser_files();
        make_file("C:\\scratch\\outside\\target.txt", "keep me");
        fs::create_symlink("../../scratch/outside/target.txt", users + "/olduser/link.txt");
        fs::create_directory_symlink("../../scratch/outside", users + "/olduser/Outside");
        fs::create_directories(host_root() + "/D/Backup");

        write_profile_list({
            {"S-1-5-18", testing::reg_expand_sz("%systemroot%\\system32\\config\\systemprofile")},
            {"S-1-5-21-1-2-3-1000", "\"C:\\\\Users\\\\me\""},
            {"S-1-5-21-1-2-3-1002", testing::reg_expand_sz("%SYSTEMDRIVE%\\users\\ALICE\\")},
            {"S-1-5-21-1-2-3-1003.bak", "\"C:\\\\Users\\\\bakuser\""},
            {"S-1-5-21-1-2-3-1004", "\"C:\\\\Users\\\\gone\""},
        });
        machine =
            Json{{"elevation", "elevated"},
                 {"current_user_sid", "S-1-5-21-1-2-3-1000"},
                 {"accounts",
                  Json::array({Json{{"name", "me"}, {"sid", "S-1-5-21-1-2-3-1000"}, {"kind", "user"}},
                               Json{{"name", "alice"}, {"sid", "S-1-5-21-1-2-3-1002"}, {"kind", "user"}},
                               Json{{"name", "bob"}, {"sid", "S-1-5-21-1-2-3-1005"}, {"kind", "user"}}})}};
        write_machine(machine);
    }

public:
    testing::ScratchMachine scratch;
    testing::EnvOverride env;
    std::string users;
    Json machine;
};

TEST_F(Profiles, ScanListsFoldersThenGhosts) {
    auto scanned = scan_profiles();
    ASSERT_TRUE(scanned) << scanned.error().full_text();
    std::vector<std::string> listed;
    for (const auto& p : *scanned) listed.push_back(to_json(p).dump());
    ASSERT_EQ(listed.size(), 4u);
    // The folders come in listing order, the ghosts after them.
    EXPECT_EQ(
        listed.back(),
        R"({"path":"C:\\Users\\gone","state":"GhostEntry","sid":"S-1-5-21-1-2-3-1004","size_bytes":null})");
    std::vector<std::string> folders(listed.begin(), listed.end() - 1);
    std::sort(folders.begin(), folders.end());
    const std::vector<std::string> expected = {
        R"({"path":"C:\\Users\\alice","state":"Active","sid":"S-1-5-21-1-2-3-1002","size_bytes":null})",
        R"({"path":"C:\\Users\\bakuser","state":"OrphanDir","sid":null,"size_bytes":0})",
        // Every file the clean-up would delete (AppData and the hive files too); the links count
        // as entries of their own, not what they lead to.
        R"({"path":"C:\\Users\\olduser","state":"OrphanDir","sid":null,"size_bytes":3034})",
    };
    EXPECT_EQ(folders, expected);
}

TEST_F(Profiles, OrphanSizeBoundedByEntriesAndTime) {
    EXPECT_EQ(measure_profile_size("C:\\Users\\olduser"), 3034u);
    // olduser holds 12 entries in all.
    EXPECT_EQ(measure_profile_size("C:\\Users\\olduser", 12), 3034u);
    EXPECT_EQ(measure_profile_size("C:\\Users\\olduser", 11), std::nullopt);
    EXPECT_EQ(measure_profile_size("C:\\Users\\olduser", 1000, std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(measure_profile_size("C:\\Users\\nobody"), std::nullopt);
}

TEST_F(Profiles, UnreadableEntrySkippedNotTheScan) {
    machine["unreadable_entries"] = Json::array({"C:\\Users\\alice", "C:\\Users\\zz-broken"});
    write_machine(machine);
    fs::create_directories(users + "/zz-broken");
    testing::FieldLogCapture log;
    auto scanned = scan_profiles();
    ASSERT_TRUE(scanned) << scanned.error().full_text();
    std::vector<std::string> paths;
    for (const auto& p : *scanned) paths.push_back(p.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{"C:\\Users\\bakuser", "C:\\Users\\gone", "C:\\Users\\olduser"}));
    const auto warned = log.lines();
    size_t skipped = 0;
    for (const auto& line : warned)
        if (line.message == "读取 C:\\Users 条目失败" && line.fields.count("error")) skipped += 1;
    EXPECT_EQ(skipped, 2u);
    // A whole listing, as the backup's copy makes, still fails there.
    EXPECT_FALSE(platform::list_directory("C:\\Users"));
}

TEST_F(Profiles, ScanFailsWithoutTheUsersFolder) {
    fs::remove_all(users);
    auto scanned = scan_profiles();
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), "无法枚举目录: C:\\Users");
}

TEST_F(Profiles, RefusalsTouchNothing) {
    struct Case {
        const char* name;
        std::function<void(Profiles&)> arrange;
        std::string profile;
        std::string backup_root;
        std::string message;
    };
    const std::string old = "C:\\Users\\olduser";
    const std::string list_key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    const std::vector<Case> cases = {
        {"relative", nullptr, "Users\\olduser", "D:\\Backup", "档案路径必须是绝对路径: Users\\olduser"},
        {"missing", nullptr, "C:\\Users\\nobody", "D:\\Backup",
         "档案目录不存在或不是目录: C:\\Users\\nobody"},
        {"current user", nullptr, "c:\\users\\ME\\", "D:\\Backup", "目标路径是当前用户目录，禁止清理"},
        {"not under Users", nullptr, "C:\\scratch\\elsewhere", "D:\\Backup",
         "目标路径不是 C:\\Users 下的用户档案: C:\\scratch\\elsewhere"},
        {"registered", nullptr, "C:\\Users\\Alice\\", "D:\\Backup",
         "目标档案不是孤立目录（当前状态: Active），拒绝清理"},
        {"kept as .bak", nullptr, "C:\\Users\\bakuser", "D:\\Backup",
         "档案仍有注册表登记（S-1-5-21-1-2-3-1003.bak），拒绝清理"},
        {"registration unreadable",
         [&](Profiles& t) {
             t.machine["registry_denied"] = Json::array({list_key + "\\S-1-5-21-1-2-3-1002"});
             write_machine(t.machine);
         },
         old, "D:\\Backup", "档案登记信息读取不完整，拒绝清理"},
        {"ProfileList unreadable",
         [&](Profiles& t) {
             t.machine["registry_denied"] = Json::array({list_key});
             write_machine(t.machine);
         },
         old, "D:\\Backup", "档案登记信息读取不完整，拒绝清理"},
        {"hive loaded",
         [&](Profiles& t) {
             t.machine["in_use"] = Json::array({"C:\\Users\\olduser\\NTUSER.DAT"});
             write_machine(t.machine);
         },
         old, "D:\\Backup", "档案正在使用中（NTUSER.DAT 已加载），拒绝清理"},
        {"name is an account",
         [](Profiles& t) {
             t.machine["accounts"].push_back(
                 Json{{"name", "OldUser"}, {"sid", "S-1-5-21-9"}, {"kind", "user"}});
             write_machine(t.machine);
         },
         old, "D:\\Backup", "档案所属账户仍然存在: olduser，拒绝清理"},
        {"owner is another user",
         [](Profiles& t) {
             t.machine["folder_owners"] = Json{{"C:\\Users\\olduser", "S-1-5-21-1-2-3-1005"}};
             write_machine(t.machine);
         },
         old, "D:\\Backup", "档案所属账户仍然存在: bob，拒绝清理"},
        {"backup root missing", nullptr, old, "D:\\Nope", "备份根目录不存在: D:\\Nope"},
        {"backup root is the profile", nullptr, old, "C:\\Users\\OLDUSER\\",
         "备份根目录不能位于待删除档案内部"},
        {"backup root inside", nullptr, old, "C:\\Users\\olduser\\Documents",
         "备份根目录不能位于待删除档案内部"},
        {"backup root contains", nullptr, old, "C:\\Users", "待删除档案不能位于备份根目录内部"},
        {"backup root is a link",
         [](Profiles&) { fs::create_directory_symlink("Backup", host_root() + "/D/Via"); }, old, "D:\\Via",
         "备份根目录是重解析点（符号链接或联接点），拒绝使用: D:\\Via"},
        {"backup root owned by a user",
         [](Profiles& t) {
             t.machine["folder_owners"] = Json{{"D:\\Backup", "S-1-5-21-1-2-3-1000"}};
             write_machine(t.machine);
         },
         old, "D:\\Backup", "备份根目录的所有者不是系统或管理员，拒绝使用: D:\\Backup"},
        {"backup root inside through a linked folder",
         [](Profiles&) { fs::create_directory_symlink("../C/Users/olduser", host_root() + "/D/Into"); }, old,
         "D:\\Into\\Documents", "备份根目录不能位于待删除档案内部"},
    };
    for (const auto& c : cases) {
        write_machine(machine);
        Json saved = machine;
        if (c.arrange) c.arrange(*this);
        const auto before_users = host_tree(users);
        const auto before_backup = host_tree(host_root() + "/D");
        auto r = backup_and_delete_orphan_profile(c.profile, c.backup_root);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        EXPECT_EQ(host_tree(users), before_users) << c.name;
        EXPECT_EQ(host_tree(host_root() + "/D"), before_backup) << c.name;
        machine = saved;
        std::error_code ignored;
        fs::remove(host_root() + "/D/Via", ignored);
        fs::remove(host_root() + "/D/Into", ignored);
    }
}

TEST_F(Profiles, BackupVerifiedThenProfileDeleted) {
    machine["in_use"] = Json::array({"C:\\Users\\olduser\\locked.bin"});
    write_machine(machine);
    make_file("C:\\Users\\olduser\\locked.bin", "busy");
    const auto source = host_tree(users + "/olduser");

    auto stats = backup_and_delete_orphan_profile("C:\\Users\\olduser\\", "D:\\Backup");
    ASSERT_TRUE(stats) << stats.error().full_text();

    // The backup: the source minus the top-level AppData, the hive files and the links.
    std::map<std::string, std::string> expected;
    uint64_t files = 0, bytes = 0, removed = 0;
    for (const auto& [rel, content] : source) {
        if (content != "dir" && !content.starts_with("link -> ") && rel != "locked.bin")
            removed += content.size();
        if (rel.starts_with("AppData") || rel.starts_with("NTUSER") || rel.starts_with("ntuser") ||
            content.starts_with("link -> "))
            continue;
        expected[rel] = content;
        if (content != "dir") {
            files += 1;
            bytes += content.size();
        }
    }
    std::vector<std::string> backups;
    for (const auto& e : fs::directory_iterator(host_root() + "/D/Backup"))
        backups.push_back(e.path().string());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(fs::path(backups[0]).filename().string().starts_with("olduser-备份-")) << backups[0];
    EXPECT_EQ(host_tree(backups[0]), expected);
    EXPECT_EQ(stats->backed_up_files, files);
    EXPECT_EQ(stats->backed_up_bytes, bytes);
    // What left C: is what the deletion removed (AppData and the hives too, the locked file not):
    // the backup went to another drive.
    EXPECT_EQ(stats->deleted_bytes, removed);
    // Left: the locked file, the two links and the folder that still holds them. A link is
    // deleted only through a handle on the link itself; where a link opens as its target (this
    // machine, as under Wine) the re-check refuses it, and its target is never touched.
    EXPECT_EQ(stats->reboot_pending, 4u);
    const auto left = host_tree(users + "/olduser");
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(left.at("locked.bin"), "busy");
    EXPECT_TRUE(left.at("link.txt").starts_with("link -> "));
    EXPECT_TRUE(left.at("Outside").starts_with("link -> "));
    EXPECT_EQ(host_tree(host_root() + "/C/scratch/outside"),
              (std::map<std::string, std::string>{{"target.txt", "keep me"}}));
    // The backup folder is recorded as readable by administrators only.
    std::ifstream in(host_root() + "/machine.json");
    Json doc = Json::parse(in);
    ASSERT_TRUE(doc.contains("private_folders"));
    EXPECT_EQ(doc["private_folders"].size(), 1u);
    EXPECT_TRUE(doc["private_folders"][0].get<std::string>().starts_with("D:\\Backup\\olduser-备份-"));
    EXPECT_EQ(to_json(*stats).dump(), "{\"backed_up_files\":" + std::to_string(files) +
                                          ",\"backed_up_bytes\":" + std::to_string(bytes) +
                                          ",\"deleted_bytes\":" + std::to_string(removed) +
                                          ",\"reboot_pending\":4}");
}

// What the clean-up reports freed is what left the profile's volume: every byte the deletion
// removed (a file with another name outside frees nothing), less the copy when the backup lies on
// the same drive.
TEST_F(Profiles, FreedBytesAreWhatLeftTheProfilesDrive) {
    struct Case {
        const char* name;
        const char* backup_root;
        bool shared_file;  // a 1000-byte file with a second name outside the profile
        uint64_t backed_up_bytes;
        uint64_t deleted_bytes;
    };
    const std::vector<Case> cases = {
        {"another drive", "D:\\Backup", true, 4022, 3034},
        {"the same drive", "C:\\VelmoraBackup", false, 3022, 12},
        {"the same drive, more copied than removed", "C:\\VelmoraBackup", true, 4022, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(users + "/olduser");
        fs::remove_all(host_root() + "/C/VelmoraBackup");
        make_olduser_files();
        if (c.shared_file) {
            make_file("C:\\scratch\\shared.bin", std::string(1000, 's'));
            fs::create_hard_link(host_root() + "/C/scratch/shared.bin", users + "/olduser/shared.bin");
        }
        auto made = prepare_backup_root(c.backup_root);
        ASSERT_TRUE(made) << made.error().full_text();
        auto stats = backup_and_delete_orphan_profile("C:\\Users\\olduser", c.backup_root, *made);
        ASSERT_TRUE(stats) << stats.error().full_text();
        EXPECT_EQ(stats->backed_up_bytes, c.backed_up_bytes);
        EXPECT_EQ(stats->deleted_bytes, c.deleted_bytes);
        EXPECT_EQ(stats->reboot_pending, 0u);
        EXPECT_FALSE(fs::exists(users + "/olduser"));
        if (c.shared_file) {
            EXPECT_EQ(fs::file_size(host_root() + "/C/scratch/shared.bin"), 1000u);
            fs::remove(host_root() + "/C/scratch/shared.bin");
        }
    }
}

// The backup root renamed away after its checks and a folder of the user's put in its place,
// holding a link at the backup folder's name: the backup folder is still made in the folder the
// root's handle holds, found outside the root's checked place, and the profile stays.
TEST_F(Profiles, BackupRootSwappedAfterItsChecksDeletesNothing) {
    const std::string mine = host_root() + "/C/scratch/mine";
    fs::create_directories(mine);
    const auto before_users = host_tree(users);
    std::string leaf_seen;
    set_backup_root_checked_hook_for_tests([&](const std::string& root, const std::string& leaf) {
        EXPECT_EQ(root, "D:\\Backup");
        leaf_seen = leaf;
        fs::rename(host_root() + "/D/Backup", host_root() + "/D/Backup-moved");
        fs::create_directory(host_root() + "/D/Backup");
        fs::create_directory_symlink("../../C/scratch/mine", host_root() + "/D/Backup/" + leaf);
    });
    auto r = backup_and_delete_orphan_profile("C:\\Users\\olduser", "D:\\Backup");
    set_backup_root_checked_hook_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "备份阶段失败，已中止清理: 备份目录不在备份根目录内: D:\\Backup\\" + leaf_seen);
    EXPECT_EQ(host_tree(users), before_users);
    EXPECT_TRUE(fs::is_empty(mine));
    // Nothing was made anywhere but the backup folder in the moved root.
    EXPECT_EQ(host_tree(host_root() + "/D/Backup-moved"),
              (std::map<std::string, std::string>{{leaf_seen, "dir"}}));
    EXPECT_EQ(host_tree(host_root() + "/D/Backup").size(), 1u);
}

TEST_F(Profiles, BackupRootMadeHereOrOwnedByAdministrators) {
    const std::string me = "S-1-5-21-1-2-3-1000";
    // A root the clean-up makes itself is used whoever the system says owns it.
    machine["folder_owners"] = Json{{"D:\\Made", me}, {"D:\\Swapped", me}};
    write_machine(machine);
    auto made = prepare_backup_root("D:\\Made");
    ASSERT_TRUE(made) << made.error().full_text();
    ASSERT_TRUE(made->has_value());
    EXPECT_FALSE(*prepare_backup_root("D:\\Made"));  // there already: nothing made
    // Made, then replaced by a folder of someone else's before the clean-up uses it: refused.
    auto swapped = prepare_backup_root("D:\\Swapped");
    ASSERT_TRUE(swapped && swapped->has_value());
    fs::rename(host_root() + "/D/Swapped", host_root() + "/D/Moved");
    fs::create_directory(host_root() + "/D/Swapped");
    const auto before = host_tree(users);
    auto refused = backup_and_delete_orphan_profile("C:\\Users\\olduser", "D:\\Swapped", *swapped);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "备份根目录的所有者不是系统或管理员，拒绝使用: D:\\Swapped");
    EXPECT_EQ(host_tree(users), before);

    auto stats = backup_and_delete_orphan_profile("C:\\Users\\olduser", "D:\\Made", *made);
    ASSERT_TRUE(stats) << stats.error().full_text();
    EXPECT_FALSE(fs::exists(users + "/olduser/Documents"));
    EXPECT_EQ(std::distance(fs::directory_iterator(host_root() + "/D/Made"), fs::directory_iterator()), 1);
}

TEST_F(Profiles, BackupFolderNameTakenByALinkRefused) {
    // The backup folder is made new: a name taken beforehand by a link to a folder of the
    // user's is not used, so the profile's files never land there.
    const auto before_users = host_tree(users);
    fs::create_directories(host_root() + "/C/scratch/mine");
    // Every name the clean-up could give the backup folder in the next few seconds.
    const std::time_t now = std::time(nullptr);
    for (int d = 0; d < 5; ++d) {
        const std::time_t t = now + d;
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        fs::create_directory_symlink("../../C/scratch/mine", host_root() + "/D/Backup/olduser-备份-" + stamp);
    }
    auto r = backup_and_delete_orphan_profile("C:\\Users\\olduser", "D:\\Backup");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(
        "备份阶段失败，已中止清理: 创建备份目录失败: D:\\Backup\\olduser-备份-"))
        << r.error().message();
    EXPECT_EQ(host_tree(users), before_users);
    EXPECT_TRUE(fs::is_empty(host_root() + "/C/scratch/mine"));
}

}  // namespace
}  // namespace velmora::engine
