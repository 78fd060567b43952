// A registered profile is recognised however its registration spells the folder, on both lanes:
// the scan calls it Active, the orphan clean-up refuses it and the folder stays as it was. A
// registration elsewhere does not make an orphan look registered, and orphans are measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "clean_test_support.h"
#include "engine/clean/orphan_profile.h"
#include "engine/scan/profile_scanner.h"
#include "platform/file_system.h"
#include "support/clean_fixture.h"
#include "support/registry_fixture.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfileList =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A REG_SZ value as a .reg file writes it (ASCII text only).
std::string sz(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
}

enum class Type { Sz, ExpandSz };

struct Row {
    std::string why;
    Type type;
    std::string registration;  // ProfileImagePath, {F} standing for the folder's name
    bool backup_key;           // registered under "<SID>.bak" (only the clean-up reads those)
    std::string expected;      // the scan's state of the folder
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ProfileNames, RegisteredFolderRecognisedHoweverSpelled) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    env.set("SystemDrive", "C:");
    const std::string tag = std::to_string(std::random_device{}() % 1000000);
    const std::string alias = "C:\\velmora-das-" + tag;  // as C:\Documents and Settings
    ASSERT_TRUE(testing::make_link(alias, "C:\\Users"));
    const std::string elsewhere = machine.path("elsewhere");

    const std::vector<Row> rows = {
        {"through a junction", Type::Sz, alias + "\\{F}", false, "Active"},
        {"forward slashes", Type::Sz, "C:/Users/{F}", false, "Active"},
        {"long-path prefix", Type::Sz, "\\\\?\\C:\\Users\\{F}", false, "Active"},
        {"a trailing dot component", Type::Sz, "C:\\Users\\{F}\\.", false, "Active"},
        {"a doubled separator", Type::Sz, "C:\\Users\\\\{F}", false, "Active"},
        {"a trailing blank", Type::Sz, "C:\\Users\\{F} ", false, "Active"},
        {"a leading blank", Type::Sz, " C:\\Users\\{F}", false, "Active"},
        {"a trailing dot", Type::Sz, "C:\\Users\\{F}.", false, "Active"},
        {"expanded, mixed", Type::ExpandSz, "%SystemDrive%/users//{F}\\", false, "Active"},
        {"on a drive that is gone", Type::Sz, "Q:\\Profiles\\{F}", false, "Active"},
        {"another folder of that name", Type::Sz, elsewhere + "\\{F}", false, "OrphanDir"},
        {"kept as .bak, spelled otherwise", Type::Sz, "C:/Users/{F}/", true, "OrphanDir"},
    };

    std::string reg =
        "Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(kProfileList) + "]\r\n\r\n";
    std::vector<std::string> keys, folders, sids;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string name = "velmora-" + tag + "-" + std::to_string(i) + ".corp";
        const std::string folder = "C:\\Users\\" + name;
        testing::make_file(folder + "\\Documents\\report.docx", std::string(100 + i, 'r'));
        testing::make_file(folder + "\\NTUSER.DAT", "hive");
        testing::make_file(elsewhere + "\\" + name + "\\x.txt");
        const std::string sid =
            "S-1-5-21-77-" + tag + "-" + std::to_string(1000 + i) + (rows[i].backup_key ? ".bak" : "");
        const std::string value = replace_all(rows[i].registration, "{F}", name);
        reg += "[" + std::string(kProfileList) + "\\" + sid + "]\r\n\"ProfileImagePath\"=" +
               (rows[i].type == Type::Sz ? sz(value) : testing::reg_expand_sz(value)) + "\r\n\r\n";
        keys.push_back("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid);
        folders.push_back(folder);
        sids.push_back(sid);
    }
    const fs::path reg_file = fs::temp_directory_path() / ("velmora-profiles-" + tag + ".reg");
    {
        // UTF-16LE with its byte-order mark, as regedit writes it (Wine's reg.exe reads a
        // "Version 5.00" file of single bytes as ANSI, hex(2) data included).
        std::ofstream out(reg_file, std::ios::binary);
        out << "\xff\xfe";
        for (char c : reg) out << c << '\0';
    }
    testing::RegistryFixture hive(reg_file.string(), platform::RegistryRoot::LocalMachine, keys);
    fs::remove(reg_file);
    ASSERT_EQ(hive.error(), "");

    auto scanned = scan_profiles();
    ASSERT_TRUE(scanned) << scanned.error().full_text();
    std::map<std::string, const ProfileInfo*> by_path;
    for (const auto& p : *scanned) by_path[p.path] = &p;

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        ASSERT_TRUE(by_path.count(folders[i])) << row.why;
        const ProfileInfo& p = *by_path[folders[i]];
        EXPECT_EQ(profile_state_name(p.state), row.expected) << row.why;
        if (row.expected == "Active") {
            EXPECT_EQ(p.sid, sids[i]) << row.why;
            EXPECT_EQ(p.size_bytes, std::nullopt) << row.why;
        } else {
            // Measured as the clean-up would delete it: the document and the hive.
            EXPECT_EQ(p.size_bytes, 100 + i + 4) << row.why;
        }
        if (row.expected == "OrphanDir" && !row.backup_key) continue;
        const std::string before = testing::snapshot_of(folders[i]);
        auto refused = backup_and_delete_orphan_profile(folders[i], machine.root());
        ASSERT_FALSE(refused) << row.why;
        EXPECT_EQ(refused.error().message(),
                  row.backup_key ? "档案仍有注册表登记（" + sids[i] + "），拒绝清理"
                                 : std::string("目标档案不是孤立目录（当前状态: Active），拒绝清理"))
            << row.why;
        EXPECT_EQ(testing::snapshot_of(folders[i]), before) << row.why;
    }
    for (const auto& folder : folders) testing::remove_tree(folder);
    testing::remove_tree(alias);
}

}  // namespace
}  // namespace velmora::engine
