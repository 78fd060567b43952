// The user's places on a simulated machine: which values of the user variables count, judged by
// where they finally lead, and what happens when the user's profile cannot be told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clean_test_support.h"
#include "engine/safety/user_places.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMe = "S-1-5-21-1-2-3-1001";
constexpr const char* kAlice = "S-1-5-21-1-2-3-1002";

std::string host_root() {
    return std::getenv("VELMORA_SIM_ROOT");
}

// ProfileList: the user at "%SystemDrive%\Users\u" (REG_EXPAND_SZ), alice at C:\Users\alice.
void write_profile_list() {
    const std::string list =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    text += "[" + list + "\\" + kMe +
            "]\r\n\"ProfileImagePath\"=" + testing::reg_expand_sz("%SystemDrive%\\Users\\u") + "\r\n\r\n";
    text += "[" + list + "\\" + kAlice + "]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\alice\"\r\n\r\n";
    fs::create_directories(host_root() + "/registry");
    std::ofstream(host_root() + "/registry/HKLM.reg", std::ios::binary) << text;
}

void write_machine(const std::string& user_sid_json) {
    std::ofstream(host_root() + "/machine.json") << R"({"current_user_sid": )" << user_sid_json << R"(,
  "drives": [{"letter": "C"}, {"letter": "D"}, {"letter": "E", "type": "removable"}],
  "folder_owners": {"D:\\Temp": "S-1-5-21-1-2-3-1001", "E:\\Temp": "S-1-5-21-1-2-3-1001",
                    "C:\\Temp": "S-1-5-21-1-2-3-1001", "D:\\Data\\photos": "S-1-5-21-1-2-3-1002"}})";
}

class UserPlacesMachine : public ::testing::Test {
protected:
    UserPlacesMachine() {
        for (const char* folder : {"C/Users/u/AppData/Local/Temp", "C/Users/alice/Documents",
                                   "C/Windows/Fonts", "C/Temp", "D/Temp", "D/Data/photos", "E/Temp"})
            fs::create_directories(host_root() + "/" + folder);
        fs::create_directory_symlink("../../alice/Documents", host_root() + "/C/Users/u/AppData/Led");
        write_profile_list();
        write_machine(std::string("\"") + kMe + "\"");
        // The user's own programs set these: none of them moves the user's profile.
        env_.set("SystemDrive", "E:");
        env_.set("SystemRoot", "C:\\Users\\u\\fake");
        for (std::string_view name : kUserVariables) env_.unset(std::string(name));
    }

    testing::ScratchMachine machine_;
    testing::EnvOverride env_;
};

TEST_F(UserPlacesMachine, AVariableCountsWhereItFinallyLeadsIntoTheUsersOwnPlaces) {
    const struct {
        const char* value;
        bool counts;
    } rows[] = {
        {"C:\\Users\\u\\AppData\\Local\\Temp", true},
        {"c:/users/U/appdata/local/temp/", true},
        {"C:\\Users\\u", true},
        {"C:\\Users\\u\\AppData\\Local\\NotYet\\Temp", true},  // made later, inside the profile
        {"C:\\Users\\u\\AppData\\Led", false},                 // a link into alice's Documents
        {"C:\\Users\\u\\AppData\\Led\\NotYet", false},
        {"C:\\Users\\alice\\Documents", false},
        {"C:\\Users\\uu", false},
        {"C:\\Users", false},
        {"C:\\Windows\\Fonts", false},
        {"C:\\Temp", false},          // the user's folder, but on the system drive
        {"D:\\Temp", true},           // the user's folder on a fixed data drive
        {"D:\\Temp\\Sub", false},     // not there: nobody owns it yet
        {"D:\\Data\\photos", false},  // alice's
        {"D:\\Data", false},          // the administrators'
        {"D:\\", false},
        {"E:\\Temp", false},  // a removable drive
        {"F:\\Temp", false},  // no such drive
        {"Temp", false},
        {"C:\\Users\\u\\..\\alice", false},
    };
    for (const auto& row : rows) {
        env_.set("TEMP", row.value);
        testing::FieldLogCapture log;
        const UserPlaces places = UserPlaces::read(UserPlaces::Report::Warn);
        EXPECT_EQ(places.variable("temp").has_value(), row.counts) << row.value;
        if (row.counts) EXPECT_EQ(*places.variable("TEMP"), row.value);
        const std::string warning = std::string(kRefusedVariableWarning) + "TEMP=" + row.value;
        EXPECT_EQ(log.with_message(warning).size(), row.counts ? 0u : 1u) << row.value;
        EXPECT_TRUE(UserPlaces::read().variable("TEMP").has_value() == row.counts) << row.value;
    }
    // The profile was expanded from the Windows folder's drive, not the environment's.
    EXPECT_EQ(UserPlaces::read().own_profile(), "C:\\Users\\u");
}

TEST_F(UserPlacesMachine, WithoutTheUsersRegisteredProfileNoVariableCounts) {
    env_.set("TEMP", "C:\\Users\\u\\AppData\\Local\\Temp");
    env_.set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    env_.set("USERPROFILE", "C:\\Users\\u");
    for (const std::string sid : {std::string("null"), std::string("\"S-1-5-21-1-2-3-1009\"")}) {
        write_machine(sid);
        testing::FieldLogCapture log;
        const UserPlaces places = UserPlaces::read(UserPlaces::Report::Warn);
        EXPECT_FALSE(places.own_profile()) << sid;
        for (const char* name : {"TEMP", "LOCALAPPDATA", "USERPROFILE"})
            EXPECT_FALSE(places.variable(name)) << sid;
        EXPECT_FALSE(places.is_user_place("C:\\Users\\u\\Documents")) << sid;
        EXPECT_FALSE(places.is_user_place("D:\\Temp")) << sid;
        EXPECT_EQ(log.with_message(std::string(kNoProfileWarning)).size(), 1u) << sid;
        EXPECT_EQ(log.lines().size(), 1u) << sid;
    }
}

// A machine that names no user stands for a user registered at USERPROFILE's folder.
TEST_F(UserPlacesMachine, AMachineThatNamesNoUserRegistersUserprofile) {
    std::ofstream(host_root() + "/machine.json") << "{}";
    env_.set("USERPROFILE", "C:\\Users\\u");
    env_.set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    env_.set("APPDATA", "C:\\Users\\alice\\AppData\\Roaming");
    const UserPlaces places = UserPlaces::read();
    EXPECT_EQ(places.own_profile(), "C:\\Users\\u");
    EXPECT_TRUE(places.variable("LOCALAPPDATA"));
    EXPECT_FALSE(places.variable("APPDATA"));
}

}  // namespace
}  // namespace velmora::engine
