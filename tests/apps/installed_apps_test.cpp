// The installed applications from the Uninstall keys, in both lanes: the Linux lane reads the
// fixture files as the simulated machine's hives, the Windows lane imports them into Wine's
// registry. Only the fixture's own entries ("VApp …") are looked at: Wine has entries of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/apps.h"
#include "support/registry_fixture.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora {
namespace {

using commands::InstalledApp;
using platform::RegistryRoot;

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "registry" + sep + file;
}

const std::vector<std::string> kHklmKeys = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Big",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Shared",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-System",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Blank",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Icon",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Msi",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Long",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Moved",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Expand",
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-Thirty",
};
const std::vector<std::string> kHkcuKeys = {
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-SharedUser",
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraApps-UserNoSize",
};

// "name/source/size KiB/canUninstall" of the fixture's entries, in result order.
std::vector<std::string> fixture_rows(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> rows;
    for (const auto& a : apps) {
        if (a.name.size() < 4 || (a.name.substr(0, 4) != "VApp" && a.name.substr(0, 4) != "vapp")) continue;
        rows.push_back(a.name + "/" + a.source + "/" + std::to_string(a.size_bytes / 1024) + "/" +
                       (a.can_uninstall ? "u" : "-"));
    }
    return rows;
}

class InstalledAppsTest : public ::testing::Test {
protected:
    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    testing::RegistryFixture hklm_{fixture("apps-hklm.reg"), RegistryRoot::LocalMachine, kHklmKeys};

    void SetUp() override {
        ASSERT_EQ(hklm_.error(), "");
        // The user's own variables: HKCU's texts take them, HKLM's never do.
        env_.set("VELMORA_APPS_ROOT", "D:\\Expanded");
        env_.set("ProgramFiles", "D:\\Users Program Files");
    }
};

TEST_F(InstalledAppsTest, AllSourcesLargestFirstEachNameOnce) {
    testing::RegistryFixture hkcu(fixture("apps-hkcu.reg"), RegistryRoot::CurrentUser, kHkcuKeys);
    ASSERT_EQ(hkcu.error(), "");
    // A system component and a blank name are never listed; "vapp SHARED" of HKCU is the name
    // HKLM64 listed already; without a size an application goes after every sized one, in
    // collection order.
    EXPECT_EQ(fixture_rows(commands::list_installed_apps(std::nullopt)),
              (std::vector<std::string>{
                  "VApp Big/HKLM64/10240/u", "VApp Thirty/HKLM32/200/-", "VApp Shared/HKLM64/100/u",
                  "VApp Moved/HKLM64/50/-", "VApp Msi/HKLM64/5/u", "VApp Expand/HKLM64/2/-",
                  "VApp Long/HKLM64/1/u", "VApp Icon/HKLM64/0/-", "VApp User/HKCU/0/u"}));
}

TEST_F(InstalledAppsTest, DriveFilterLooksThroughQuotesIconsAndExpansions) {
    testing::RegistryFixture hkcu(fixture("apps-hkcu.reg"), RegistryRoot::CurrentUser, kHkcuKeys);
    ASSERT_EQ(hkcu.error(), "");
    // HKLM64's "VApp Shared" lives on C: and is dropped by the filter, so HKCU's "vapp SHARED"
    // on D: (through the user's variable) is listed. The MsiExec-only entry has no drive. "VApp
    // Expand" is in the machine's Program Files on C:, whatever the user's variables say.
    const std::vector<std::string> on_d = {"vapp SHARED/HKCU/999999/-", "VApp Big/HKLM64/10240/u",
                                           "VApp Thirty/HKLM32/200/-",  "VApp Long/HKLM64/1/u",
                                           "VApp Icon/HKLM64/0/-",      "VApp User/HKCU/0/u"};
    for (const char* drive : {"D:", "d", "D:\\", " d:/ "}) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(fixture_rows(commands::list_installed_apps(std::string(drive))), on_d);
    }
    EXPECT_EQ(fixture_rows(commands::list_installed_apps(std::string("E:"))), std::vector<std::string>{});
    const auto on_c = fixture_rows(commands::list_installed_apps(std::string("C:")));
    EXPECT_NE(std::find(on_c.begin(), on_c.end(), "VApp Expand/HKLM64/2/-"), on_c.end());
}

TEST_F(InstalledAppsTest, WithoutTheUsersEntries) {
    auto rows = fixture_rows(commands::list_installed_apps(std::string("D")));
    EXPECT_EQ(rows, (std::vector<std::string>{"VApp Big/HKLM64/10240/u", "VApp Thirty/HKLM32/200/-",
                                              "VApp Long/HKLM64/1/u", "VApp Icon/HKLM64/0/-"}));
}

TEST_F(InstalledAppsTest, EntryTextsAreReadWhole) {
    const auto machine = engine::MachineVariables::read();
    auto entry = [&](RegistryRoot root, const std::string& name) {
        return commands::read_uninstall_entry(
            root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name, machine);
    };
    auto long_entry = entry(RegistryRoot::LocalMachine, "VelmoraApps-Long");
    ASSERT_TRUE(long_entry);
    ASSERT_TRUE(long_entry->uninstall_string);
    EXPECT_EQ(long_entry->uninstall_string->size(), 1100u + 11u);  // more than 2048 bytes in UTF-16
    auto big = entry(RegistryRoot::LocalMachine, "VelmoraApps-Big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->install_date, "20240105");
    EXPECT_EQ(big->publisher, "Big Corp");
    // HKLM: the machine's own Program Files; a variable only the user has stays as stored.
    auto expand = entry(RegistryRoot::LocalMachine, "VelmoraApps-Expand");
    ASSERT_TRUE(expand);
    EXPECT_EQ(expand->install_location, "C:\\Program Files\\Expand");
    EXPECT_EQ(expand->display_icon, "%VELMORA_APPS_ROOT%\\Expand\\app.exe");
    // HKCU: the user's own variables.
    testing::RegistryFixture hkcu(fixture("apps-hkcu.reg"), RegistryRoot::CurrentUser, kHkcuKeys);
    ASSERT_EQ(hkcu.error(), "");
    auto user = entry(RegistryRoot::CurrentUser, "VelmoraApps-SharedUser");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->install_location, "D:\\Expanded\\Shared");
    for (const char* hidden : {"VelmoraApps-System", "VelmoraApps-Blank", "VelmoraApps-Absent"})
        EXPECT_FALSE(entry(RegistryRoot::LocalMachine, hidden)) << hidden;
}

TEST(InstalledAppsRules, LocationCandidates) {
    struct Case {
        const char* text;
        const char* drive;  // nullptr: no drive
    } cases[] = {
        {"D:\\Apps\\Big", "D:"},
        {"  d:/x86/app/ ", "D:"},
        {"\"D:\\Tools\\icon app.exe\",0", "D:"},
        {"\"D:\\Tools\\icon app.exe\"", "D:"},
        {"D:\\Tools\\app.exe,12", "D:"},
        {"D:\\Tools\\app.exe,1234", "D:"},
        {"\"D:\\unclosed\\app.exe", "D:"},
        {"D:\\a.exe --data C:\\x", "D:"},
        {"e:\\İİ\\App.EXE /S", "E:"},
        {"MsiExec.exe /X{1234}", nullptr},
        {"\"msiexec\" /x", nullptr},
        {"%SystemRoot%\\x.exe", nullptr},
        {"\\\\server\\share\\a.exe", nullptr},
        {"", nullptr},
        {"\"\"", nullptr},
        {",0", nullptr},
        {"\\", nullptr},
        {"D", nullptr},
    };
    for (const auto& c : cases) {
        auto got = commands::location_drive(c.text);
        if (c.drive)
            EXPECT_EQ(got, std::optional<std::string>(c.drive)) << c.text;
        else
            EXPECT_EQ(got, std::nullopt) << c.text;
    }
}

TEST(InstalledAppsRules, DriveFilterNormalisation) {
    EXPECT_EQ(commands::normalise_drive_filter(std::nullopt), std::nullopt);
    for (const char* drive : {"d", "D", "D:", "d:\\", "D:/", " D:\\\\ "})
        EXPECT_EQ(commands::normalise_drive_filter(std::string(drive)), std::optional<std::string>("D:"))
            << drive;
    EXPECT_EQ(commands::normalise_drive_filter(std::string("")), std::optional<std::string>(""));
}

TEST(UninstallCommand, SplitIntoProgramAndParameters) {
    struct Case {
        const char* command;
        const char* program;
        const char* parameters;
    } cases[] = {
        {"\"C:\\Program Files\\App\\unins000.exe\" /S", "C:\\Program Files\\App\\unins000.exe", "/S"},
        {"  \"C:\\Program Files\\App\\u.exe\"   /S --x \"a b\"  ", "C:\\Program Files\\App\\u.exe",
         "/S --x \"a b\""},
        {"C:\\Program Files\\App\\unins000.exe /S", "C:\\Program Files\\App\\unins000.exe", "/S"},
        {"C:\\Program Files\\App\\UNINS.EXE", "C:\\Program Files\\App\\UNINS.EXE", ""},
        {"C:\\İİ\\app.exe /S", "C:\\İİ\\app.exe", "/S"},
        {"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", "MsiExec.exe",
         "/X{12345678-1234-1234-1234-123456789012}"},
        {"RunDll32 C:\\x.dll,Uninstall", "RunDll32", "C:\\x.dll,Uninstall"},
        {"\"C:\\unclosed\\u.exe /S", "C:\\unclosed\\u.exe /S", ""},
        {"C:\\NoExtension\\uninstall", "C:\\NoExtension\\uninstall", ""},
        {"\"\" /S", "", "/S"},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        auto got = commands::split_uninstall_command(c.command);
        EXPECT_EQ(got.program, c.program) << c.command;
        EXPECT_EQ(got.parameters, c.parameters) << c.command;
    }
}

}  // namespace
}  // namespace velmora
