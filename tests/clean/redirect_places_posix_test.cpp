// Where a redirect must never lead: other profiles, the system's folders, drive roots; and which
// paths lie in a profile's private folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clean_test_support.h"
#include "engine/safety/profile_folders.h"
#include "engine/safety/redirect_places.h"
#include "platform/file_system.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

std::string host_root() {
    return std::getenv("VELMORA_SIM_ROOT");
}

void write_profiles(const std::vector<std::pair<std::string, std::string>>& registrations) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string list =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    text += "[" + list + "]\r\n\r\n";
    for (const auto& [sid, path] : registrations) {
        std::string escaped;
        for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += "[" + list + "\\" + sid + "]\r\n\"ProfileImagePath\"=\"" + escaped + "\"\r\n\r\n";
    }
    fs::create_directories(host_root() + "/registry");
    std::ofstream(host_root() + "/registry/HKLM.reg", std::ios::binary) << text;
    std::ofstream(host_root() + "/machine.json") << R"({"current_user_sid": "S-1-5-21-1-2-3-1001"})";
}

TEST(RedirectPlaces, OtherProfilesSystemFoldersAndDriveRootsAreForbidden) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env, "C:\\Users\\u\\");  // a trailing separator changes nothing
    write_profiles({{"S-1-5-21-1-2-3-1001", "C:\\Users\\\\u"},
                    {"S-1-5-21-1-2-3-1002", "C:\\Users\\alice"},
                    {"S-1-5-21-1-2-3-1003", "D:\\Profiles\\bob"}});
    const RedirectPlaces places = RedirectPlaces::read();
    const struct {
        const char* final_path;
        bool forbidden;
    } rows[] = {
        {"D:\\Data\\Downloads", false},
        {"C:\\Users\\u\\Downloads", false},
        {"C:\\Users\\U\\AppData\\Local\\Cache", false},
        {"C:\\Temp\\build", false},
        {"C:\\Users\\alice\\Documents", true},
        {"C:\\Users\\alice", true},
        {"C:\\Users\\Public\\Documents", true},
        {"c:/users/default", true},
        {"D:\\Profiles\\bob\\Backup", true},
        {"D:\\Profiles\\carol", true},
        {"C:\\Windows\\System32\\config", true},
        {"C:\\WINDOWS", true},
        {"C:\\Program Files\\App", true},
        {"C:\\Program Files (x86)", true},
        {"C:\\ProgramData\\Microsoft", true},
        {"C:\\Users", true},
        {"D:\\", true},
        {"C:\\", true},
        {"\\\\server\\share", true},
        {"relative\\path", true},
    };
    for (const auto& row : rows) EXPECT_EQ(places.forbids(row.final_path), row.forbidden) << row.final_path;
    EXPECT_TRUE(is_forbidden_redirect_target("C:\\Users\\alice\\Documents"));
    EXPECT_FALSE(is_forbidden_redirect_target("D:\\Data"));
}

// A profile moved with a junction at its registered path: the link Windows registers leads into
// the own profile; another link in the profiles folder into it does not.
TEST(RedirectPlaces, TheRegisteredProfilePathMayBeALinkIntoTheProfile) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    fs::create_directories(host_root() + "/D/Users/u/AppData/Local/Temp");
    fs::create_directories(host_root() + "/C/Users");
    ASSERT_TRUE(testing::make_link("C:\\Users\\u", "D:\\Users\\u"));
    testing::set_user_environment(env, "C:\\Users\\u");
    write_profiles({{"S-1-5-21-1-2-3-1001", "C:\\Users\\u"}});
    const RedirectPlaces places = RedirectPlaces::read();
    EXPECT_FALSE(places.refuses_landing({"C:\\Users", "C:\\Users\\u", "D:\\Users\\u"}));
    EXPECT_TRUE(places.refuses_landing({"C:\\Users", "C:\\Users\\w", "D:\\Users\\u"}));
    EXPECT_TRUE(places.refuses_landing({"C:\\ProgramData", "C:\\ProgramData\\u", "D:\\Users\\u\\AppData"}));
}

// The own profile is the one Windows registers for the user: USERPROFILE names no other.
TEST(RedirectPlaces, TheCurrentUsersRegisteredProfileIsOwnWhereverUserprofilePoints) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env, "C:\\Users\\u");
    write_profiles({{"S-1-5-21-1-2-3-1001", "E:\\Home\\u"}, {"S-1-5-21-1-2-3-1002", "E:\\Home\\alice"}});
    const RedirectPlaces places = RedirectPlaces::read();
    EXPECT_FALSE(places.forbids("E:\\Home\\u\\Downloads"));
    EXPECT_TRUE(places.forbids("C:\\Users\\u\\Downloads"));
    EXPECT_TRUE(places.forbids("E:\\Home\\alice\\Downloads"));
    EXPECT_TRUE(places.forbids("C:\\Users\\v"));
}

// Where a link on the way may land: never at a root or in what Windows keeps of others and of
// itself; into the own profile only from inside it; elsewhere only in a folder the user owns.
TEST(RedirectPlaces, ALinkCountsOnlyWhereItLandsInAPlaceOfTheUsers) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env, "C:\\Users\\u");
    write_profiles({{"S-1-5-21-1-2-3-1001", "C:\\Users\\u"}, {"S-1-5-21-1-2-3-1002", "C:\\Users\\alice"}});
    fs::create_directories(host_root() + "/D");  // a second fixed drive
    for (const char* folder :
         {"D:\\Moved\\Cache", "D:\\Tools\\Cache", "C:\\Moved", "C:\\Python312",
          "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1001\\$RX", "D:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002"})
        ASSERT_TRUE(platform::create_directories(folder).ok()) << folder;
    for (const char* folder : {"D:\\Moved\\Cache", "C:\\Moved", "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1001\\$RX"})
        testing::set_owner(folder, "S-1-5-21-1-2-3-1001");
    const RedirectPlaces places = RedirectPlaces::read();
    const std::string own = "C:\\Users\\u\\AppData\\Local";
    const struct {
        std::string from, to;
        bool refused;
    } rows[] = {
        {own, "C:\\", true},
        {own, "D:\\", true},
        {own, "C:\\Windows.old\\Users\\alice\\Documents", true},
        {own, "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002", true},
        {own, "D:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002", true},
        {own, "C:\\$Recycle.Bin", true},
        {own, "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1001\\$RX", false},  // the user's own bin
        {own, "D:\\System Volume Information\\x", true},
        {own, "C:\\Users\\alice\\AppData", true},
        {own, "C:\\Users\\u\\AppData\\Roaming\\InputTool", false},
        {"C:\\ProgramData\\Tencent\\QQPinyin\\users", "C:\\Users\\u\\AppData\\Roaming\\InputTool", true},
        {"C:\\Users\\Public", "C:\\Users\\u\\Documents", true},
        {"D:\\Moved", "C:\\Users\\u\\AppData", true},
        {own, "D:\\Moved\\Cache", false},
        {own, "C:\\Moved", false},
        {own, "D:\\Tools\\Cache", true},  // someone else's folder
        {own, "C:\\Python312", true},
        {own, "D:\\Missing\\Cache", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(places.refuses_landing({row.from, row.from + "\\link", row.to}), row.refused)
            << row.from << " -> " << row.to;
}

// Every profile's Desktop, Documents, Pictures, Downloads, .ssh and .gnupg: the registered ones
// wherever they lie, and every folder in a folder profiles are made in, registered or not.
TEST(ProfileFolders, EveryProfilesPrivateFoldersAndWhatHoldsThem) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env, "C:\\Users\\u");
    write_profiles({{"S-1-5-21-1-2-3-1001", "C:\\Users\\u"},
                    {"S-1-5-21-1-2-3-1002", "C:\\Users\\zhangsan"},
                    {"S-1-5-21-1-2-3-1003", "D:\\Profiles\\bob"},
                    {"S-1-5-20", "C:\\Windows\\ServiceProfiles\\NetworkService"}});
    const ProfileFolders profiles = ProfileFolders::read();
    const struct {
        const char* path;
        bool held;
    } rows[] = {
        {"C:\\Users\\zhangsan\\Documents\\家庭录像.mp4", true},
        {"C:\\Users\\zhangsan\\Desktop\\毕业设计.zip", true},
        {"c:/users/ZHANGSAN/pictures/2019", true},
        {"C:\\Users\\zhangsan\\Downloads", true},
        {"C:\\Users\\zhangsan\\.ssh\\id_ed25519", true},
        {"C:\\Users\\zhangsan\\.gnupg", true},
        {"C:\\Users\\u\\Documents\\a.txt", true},            // the current user's alike
        {"C:\\Users\\Public\\Documents\\shared.iso", true},  // Public's
        {"C:\\Users\\olduser\\Pictures\\raw.bin", true},     // unregistered, in the profiles folder
        {"C:\\Users\\ZHANGS~1\\Documents\\a.mp4", true},     // a short name is a folder there too
        {"D:\\Profiles\\bob\\Desktop\\a.zip", true},
        {"D:\\Profiles\\carol\\Documents\\a.zip", true},  // beside a registered profile
        {"C:\\Windows\\ServiceProfiles\\NetworkService\\Documents\\x", true},
        {"C:\\Users\\zhangsan", true},  // a profile, the profiles folder and what holds them
        {"C:\\Users", true},
        {"D:\\Profiles", true},
        {"C:\\", true},
        {"C:\\Users\\zhangsan\\Videos\\旅行.mp4", false},
        {"C:\\Users\\zhangsan\\AppData\\Local\\App\\Cache", false},
        {"C:\\Users\\zhangsan\\Music\\Documents\\a.mp3", false},  // not the profile's own
        {"C:\\Users\\zhangsan\\Documents2\\a", false},
        {"D:\\Data\\Documents\\a", false},
        {"C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
         "DeliveryOptimization\\Cache",
         false},
        {"C:\\Windows\\ServiceProfiles\\Other\\Documents",
         false},  // the Windows folder is no profiles folder
        {"C:\\Windows\\Temp", false},
    };
    for (const auto& row : rows) EXPECT_EQ(profiles.holds_private_folder(row.path), row.held) << row.path;
}

}  // namespace
}  // namespace velmora::engine
