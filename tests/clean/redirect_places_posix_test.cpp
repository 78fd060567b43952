// Where a redirect must never lead: other profiles, the system's folders, drive roots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clean_test_support.h"
#include "engine/safety/redirect_places.h"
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

}  // namespace
}  // namespace velmora::engine
