// The safety guard: the path table (text only, on paths that do not exist), the registry-key
// table, and the checks that look at the machine (attributes, links, files in use).
#include "engine/safety/safety_guard.h"

#include <gtest/gtest.h>

#include "clean_test_support.h"
#include "engine/safety/user_places.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

using Kind = SafetyVerdict::Kind;
using testing::EnvOverride;

struct PathCase {
    const char* path;
    Kind kind;
    const char* reason;  // Block/Skip reason; empty for Allow
};

std::string describe(const SafetyVerdict& v) {
    const char* kinds[] = {"Allow", "Block", "Skip"};
    return std::string(kinds[static_cast<int>(v.kind)]) + " \"" + v.reason + "\"";
}

TEST(SafetyGuard, DecidesPathsByTheirText) {
    EnvOverride env;
    testing::set_user_environment(env);
    env.set("SystemRoot", "D:\\Win");
    env.set("ProgramFiles", "E:\\PF");
    const SafetyGuard guard = SafetyGuard::create();

    const PathCase cases[] = {
        // Protected folders, in any spelling; a sibling that merely begins like one is not.
        {"C:\\Windows\\System32", Kind::Block, "路径位于保护目录下: c:\\windows\\system32"},
        {"c:/WINDOWS/system32/", Kind::Block, "路径位于保护目录下: c:\\windows\\system32"},
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", Kind::Block,
         "路径位于保护目录下: c:\\windows\\system32"},
        {"C:\\Windows\\System32Backup\\a.txt", Kind::Allow, ""},
        // Program Files: a cache folder anywhere below is the exception, nothing else.
        {"C:\\Program Files\\App\\CACHE\\data_1", Kind::Allow, ""},
        {"C:\\Program Files (x86)\\App\\x\\GPUCache\\f_0001", Kind::Allow, ""},
        {"C:\\Program Files\\App\\Cache\\app.exe", Kind::Block, "文件具有受保护扩展名: .exe"},
        {"C:\\Program Files\\App\\app.dat", Kind::Block, "路径位于保护目录下: c:\\program files"},
        {"C:\\Program Files", Kind::Block, "路径位于保护目录下: c:\\program files"},
        {"C:\\Users\\u\\Documents\\cache\\a.txt", Kind::Block, "路径位于保护目录下: c:\\users\\u\\documents"},
        {"C:\\Users\\u\\.ssh\\id_ed25519", Kind::Block, "路径位于保护目录下: c:\\users\\u\\.ssh"},
        {"C:\\Users\\u\\AppData\\Local\\Velmora\\logs\\a.log", Kind::Block,
         "路径位于保护目录下: c:\\users\\u\\appdata\\local\\velmora"},
        // The environment moves no system folder: the user sets it.
        {"D:\\Win\\System32\\x.txt", Kind::Allow, ""},
        {"E:\\PF\\Tool\\readme.txt", Kind::Allow, ""},
        // Extensions, names, prefixes, the folder name.
        {"C:\\Temp\\Folder.DB", Kind::Block, "文件具有受保护扩展名: .db"},
        {"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\p\\places.sqlite", Kind::Block,
         "文件具有受保护扩展名: .sqlite"},
        {"C:\\Temp\\.reg", Kind::Allow, ""},
        {"C:\\Users\\u\\AppData\\Local\\Chrome\\Default\\History", Kind::Block, "文件名受永久保护: history"},
        {"C:\\Temp\\Login Data", Kind::Block, "文件名受永久保护: login data"},
        {"C:\\Temp\\Sync2Cache.bin", Kind::Block, "文件名受永久保护: sync2cache.bin"},
        {"C:\\Temp\\SGIM_dict", Kind::Block, "文件名受永久保护: sgim_dict"},
        {"C:\\Data\\XWeChat_Files\\wxid\\a.txt", Kind::Block, "路径包含受永久保护的目录: xwechat_files"},
        // Not absolute.
        {"Temp\\a.txt", Kind::Block, "路径不是绝对路径: Temp\\a.txt"},
        {"C:Temp\\a.txt", Kind::Block, "路径不是绝对路径: C:Temp\\a.txt"},
        {"\\??\\C:\\Temp\\a.txt", Kind::Block, "路径不是绝对路径: \\??\\C:\\Temp\\a.txt"},
        // Forms Windows maps to another file.
        {"\\\\?\\C:\\Temp\\a.txt", Kind::Block, "路径格式不安全: \\\\?\\C:\\Temp\\a.txt"},
        {"\\\\.\\C:\\Temp\\a.txt", Kind::Block, "路径格式不安全: \\\\.\\C:\\Temp\\a.txt"},
        {"\\\\server\\share\\a.txt", Kind::Block, "路径格式不安全: \\\\server\\share\\a.txt"},
        {"C:\\Temp\\..\\Windows\\System32\\x.txt", Kind::Block,
         "路径格式不安全: C:\\Temp\\..\\Windows\\System32\\x.txt"},
        {"C:\\Temp\\.\\a.txt", Kind::Block, "路径格式不安全: C:\\Temp\\.\\a.txt"},
        {"C:\\Temp\\\\a.txt", Kind::Block, "路径格式不安全: C:\\Temp\\\\a.txt"},
        {"C:\\Temp\\History.", Kind::Block, "路径格式不安全: C:\\Temp\\History."},
        {"C:\\Temp\\a.txt ", Kind::Block, "路径格式不安全: C:\\Temp\\a.txt "},
        {"C:\\Temp\\a.txt::$DATA", Kind::Block, "路径格式不安全: C:\\Temp\\a.txt::$DATA"},
        {"C:\\Temp\\a|b", Kind::Block, "路径格式不安全: C:\\Temp\\a|b"},
        {"C:\\Temp\\a*.txt", Kind::Block, "路径格式不安全: C:\\Temp\\a*.txt"},
        {"C:\\Temp\\a\tb", Kind::Block, "路径格式不安全: C:\\Temp\\a\tb"},
        // Drive roots and the folders that hold protected places.
        {"C:\\", Kind::Block, "路径是受保护目录的上级目录: C:\\"},
        {"F:/", Kind::Block, "路径是受保护目录的上级目录: F:/"},
        {"C:\\Users\\U", Kind::Block, "路径是受保护目录的上级目录: C:\\Users\\U"},
        {"C:\\Users", Kind::Block, "路径是受保护目录的上级目录: C:\\Users"},
        {"C:\\Users\\u\\AppData\\Local\\", Kind::Block,
         "路径是受保护目录的上级目录: C:\\Users\\u\\AppData\\Local\\"},
        {"C:\\Users\\u\\AppData\\Roaming", Kind::Block,
         "路径是受保护目录的上级目录: C:\\Users\\u\\AppData\\Roaming"},
        {"C:\\ProgramData", Kind::Block, "路径是受保护目录的上级目录: C:\\ProgramData"},
        {"C:\\Windows", Kind::Block, "路径是受保护目录的上级目录: C:\\Windows"},
        {"D:\\Win", Kind::Allow, ""},
        // What stays cleanable.
        {"C:\\Users\\u\\AppData\\Local\\Temp", Kind::Allow, ""},
        {"C:\\Users\\u\\AppData\\Roaming\\Code\\Cache\\x", Kind::Allow, ""},
        {"C:\\ProgramData\\Package Cache\\x.txt", Kind::Allow, ""},
        {"C:\\Tools\\nothing\\a.txt", Kind::Allow, ""},
    };
    for (const auto& c : cases) {
        SafetyVerdict v = guard.check_path(c.path);
        EXPECT_EQ(v.kind, c.kind) << c.path << " -> " << describe(v);
        EXPECT_EQ(v.reason, c.reason) << c.path;
    }
    // A NUL inside the text ends nothing: the whole text is refused.
    const std::string with_nul("C:\\Temp\\a\0.exe", 14);
    EXPECT_EQ(guard.check_path(with_nul).reason, "路径格式不安全: " + with_nul);
}

// An entry that cannot be made would leave its folder unprotected: the guard refuses everything.
// The profile's entries are placed below the user's registered profile too, so only a process
// whose profile Windows does not register (here: no machine at all; never under Wine) meets it.
TEST(SafetyGuard, AnEntryWhoseVariableIsUnsetRefusesEveryPath) {
    EnvOverride env;
    testing::set_user_environment(env);
    env.unset("USERPROFILE");
    if (UserPlaces::read().own_profile()) GTEST_SKIP() << "the user's profile is registered";
    testing::FieldLogCapture log;
    const SafetyGuard guard = SafetyGuard::create();

    EXPECT_EQ(guard.protected_entries().size(), 13u);
    auto missing = log.with_message("环境变量缺失，无法展开保护路径");
    auto skipped = log.with_message("保护路径含无法展开的环境变量，已跳过该条目");
    ASSERT_EQ(missing.size(), 6u);
    ASSERT_EQ(skipped.size(), 6u);
    EXPECT_EQ(missing[0].fields["var"], "USERPROFILE");
    EXPECT_EQ(missing[0].fields["input"], "%USERPROFILE%\\Desktop");
    EXPECT_EQ(skipped[5].fields["path"], "%USERPROFILE%\\.gnupg");
    for (const char* path : {"C:\\Users\\u\\Desktop\\a.txt", "C:\\Temp\\a.tmp"})
        EXPECT_EQ(guard.check_path(path).reason,
                  "安全防护初始化失败：无法确定受保护目录 %USERPROFILE%\\Desktop")
            << path;
    EXPECT_EQ(guard.protected_entries()[11], "c:\\users\\u\\appdata\\local\\velmora");
}

TEST(SafetyGuard, RelativePathIsLogged) {
    EnvOverride env;
    testing::set_user_environment(env);
    testing::FieldLogCapture log;
    (void)SafetyGuard::create().check_path("a\\b");
    auto lines = log.with_message("收到相对路径，安全起见阻止删除");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fields["path"], "a\\b");
}

TEST(SafetyGuard, DecidesRegistryKeys) {
    testing::FieldLogCapture log;
    const char* kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    struct Row {
        std::string key;
        std::string reason;
    };
    const std::string u = kUninstall;
    const Row rows[] = {
        {"HKCU\\Software\\App", "注册表键仅允许 HKLM 根键: HKCU\\Software\\App"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "注册表键仅允许 HKLM 根键: HKEY_LOCAL_MACHINE\\SOFTWARE\\X"},
        {"HKLM\\SOFTWARE\\Vendor\\App", "注册表键不在 Uninstall 卸载信息键下: HKLM\\SOFTWARE\\Vendor\\App"},
        {"HKLM\\SYSTEM\\CurrentControlSet\\Uninstall\\X",
         "注册表键不在 Uninstall 卸载信息键下: HKLM\\SYSTEM\\CurrentControlSet\\Uninstall\\X"},
        {u, "注册表键不在 Uninstall 卸载信息键下: " + u},
        {u + "\\", "注册表键路径以反斜杠结尾（疑似删除父键）: " + u + "\\"},
        {u + "\\App*", "注册表键路径包含通配符: " + u + "\\App*"},
        {u + "\\A?p", "注册表键路径包含通配符: " + u + "\\A?p"},
        {u + "\\Installed\\Components",
         "注册表键不是 Uninstall 下的直接子键: " + u + "\\Installed\\Components"},
        {u + "\\\\App", "注册表键不是 Uninstall 下的直接子键: " + u + "\\\\App"},
        {u + "\\{GUID}", ""},
        {"  hklm/software/microsoft/windows/currentversion/uninstall/App  ", ""},
        {"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", ""},
    };
    for (const auto& r : rows) {
        SafetyVerdict v = SafetyGuard::check_registry_key(r.key);
        EXPECT_EQ(v.kind, r.reason.empty() ? Kind::Allow : Kind::Block) << r.key;
        EXPECT_EQ(v.reason, r.reason) << r.key;
    }
    // The warning names the key trimmed and with backslashes.
    auto warned = log.with_message("注册表安全校验阻止：仅允许 HKLM 根键");
    ASSERT_FALSE(warned.empty());
    EXPECT_EQ(warned[0].fields["path"], "HKCU\\Software\\App");
}

// What measuring leaves out: the guard's name tests without the file system.
TEST(SafetyGuard, NameTestsForMeasuring) {
    for (const char* name : {"a.DLL", "x.db", "History", "COOKIES", "Sync2.log", "sgim_dict.bin", "p.reg"})
        EXPECT_TRUE(SafetyGuard::refuses_file_name(name)) << name;
    for (const char* name : {"a.log", "History.bak", "cache.bin", ".db", "dbx", "mysync2"})
        EXPECT_FALSE(SafetyGuard::refuses_file_name(name)) << name;
    EXPECT_TRUE(SafetyGuard::is_protected_folder_name("xWeChat_Files"));
    EXPECT_FALSE(SafetyGuard::is_protected_folder_name("xwechat_files2"));
}

TEST(SafetyGuard, NormalizesForComparison) {
    EXPECT_EQ(utils::winpath::normalize_for_compare("C:/Users/ÄBC\\"), "c:\\users\\äbc");
    EXPECT_EQ(utils::winpath::normalize_for_compare("C:\\a\\\\"), "c:\\a");
    EXPECT_EQ(utils::winpath::normalize_for_compare("C:\\"), "c:\\");
    EXPECT_EQ(utils::winpath::to_backslashes("a/b\\c/"), "a\\b\\c\\");
}

// The checks that look at the machine: attributes, links and files in use, on a scratch
// machine whose profile is inside the scratch folder.
class SafetyGuardOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_user_environment(env_, m_.path("Users\\u"));
        testing::make_file(m_.path("Users\\u\\Documents\\secret.txt"), "victim");
        testing::make_file(m_.path("Users\\u\\AppData\\Local\\Temp\\old.tmp"), "temp");
        guard_ = SafetyGuard::create();
    }
    EnvOverride env_;
    testing::ScratchMachine m_;
    SafetyGuard guard_ = SafetyGuard::create();
};

TEST_F(SafetyGuardOnDisk, SystemFileIsBlockedSystemFolderIsNot) {
    const std::string file = m_.path("Work\\sys.bin");
    testing::make_file(file);
    testing::set_attribute_bits(file, 0x4);
    EXPECT_EQ(guard_.check_path(file).reason, "文件具有系统属性（FILE_ATTRIBUTE_SYSTEM）");
    const std::string folder = m_.path("Work\\SysFolder");
    testing::make_file(folder + "\\a.txt");
    testing::set_attribute_bits(folder, 0x4);
    EXPECT_TRUE(guard_.check_path(folder).allowed());
    EXPECT_TRUE(guard_.check_path(m_.path("Users\\u\\AppData\\Local\\Temp\\old.tmp")).allowed());
}

TEST_F(SafetyGuardOnDisk, LinksAreSkippedOrBlockedByWhereTheyLead) {
    const std::string temp = m_.path("Users\\u\\AppData\\Local\\Temp");
    testing::make_file(m_.path("Work\\plain.txt"));
    testing::own_by_current_user(m_.path("Work"));
    if (!testing::make_link(temp + "\\harmless", m_.path("Work")))
        GTEST_SKIP() << "this lane cannot make links";
    ASSERT_TRUE(testing::make_link(temp + "\\docs", m_.path("Users\\u\\Documents")));
    ASSERT_TRUE(testing::make_link(temp + "\\note.txt", m_.path("Users\\u\\Documents\\secret.txt")));

    const std::string redirected = "路径经重解析点或短文件名指向受保护位置: ";
    EXPECT_EQ(guard_.check_path(temp + "\\harmless").kind, Kind::Skip);
    EXPECT_EQ(guard_.check_path(temp + "\\docs").reason, redirected + temp + "\\docs");
    EXPECT_EQ(guard_.check_path(temp + "\\docs\\secret.txt").reason,
              redirected + temp + "\\docs\\secret.txt");
    EXPECT_EQ(guard_.check_path(temp + "\\note.txt").reason, redirected + temp + "\\note.txt");
    EXPECT_TRUE(guard_.check_path(temp + "\\harmless\\plain.txt").allowed());
    if (testing::make_link(temp + "\\dangling", m_.path("Work\\gone.txt")))
        EXPECT_NE(guard_.check_path(temp + "\\dangling").kind, Kind::Allow);
    {
        // A file in use is where its folder really is.
        testing::HeldOpen held(temp + "\\docs\\secret.txt");
        EXPECT_EQ(guard_.check_path(temp + "\\docs\\secret.txt").reason,
                  redirected + temp + "\\docs\\secret.txt");
    }
}

}  // namespace
}  // namespace velmora::engine
