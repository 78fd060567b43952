// The registry scanner against one .reg file of Uninstall entries (both lanes; in the Windows
// lane only the VelmoraTest-* entries count, Wine has entries of its own) and test residue rules.
#include "engine/scan/registry_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/registry_fixture.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr const char* kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kUninstall32 =
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kPresentApp = "C:\\Program Files\\VelmoraTest App";
constexpr const char* kGone = "C:\\Program Files\\VelmoraTest Gone";

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "registry" + sep + file;
}

std::vector<std::string> fixture_keys() {
    std::vector<std::string> keys;
    for (const char* name :
         {"LocationGone", "LocationPresent", "Msi", "UninstGone", "UnquotedPresent", "UnquotedGone",
          "Unclosed", "NoValues", "NoDisplayName", "ExpandPresent", "ExpandGone", "UserVariable",
          "WindirPresent", "DwordLocation", "LongUninstall", "QuotedLocation"})
        keys.push_back(std::string(kUninstall) + "VelmoraTest-" + name);
    keys.push_back(std::string(kUninstall32) + "VelmoraTest-Wow");
    keys.push_back("HKLM\\SOFTWARE\\VelmoraTest-Marker");
    return keys;
}

CleanRule residue_rule(std::string id, std::vector<std::string> paths,
                       std::optional<std::vector<std::string>> markers) {
    CleanRule r;
    r.id = id;
    r.name = id + " name";
    r.category = RuleCategory::UninstallResidue;
    r.paths = std::move(paths);
    r.registry_keys_absent = std::move(markers);
    return r;
}

class RegistryScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(hive_.error(), "");
        root_ = machine_.root();
        env_.set("VelmoraTestRoot", root_);
        // The user's own variables lead elsewhere: HKLM's texts never take them.
        env_.set("ProgramFiles", root_ + "\\Users Program Files");
        env_.set("windir", root_ + "\\Users Windows");
        auto windows = platform::windows_directory();
        ASSERT_TRUE(windows.ok());
        windir_present_ = *windows + "\\VelmoraTest Present";
        ASSERT_TRUE(platform::create_directories(root_ + "\\App").ok());
        ASSERT_TRUE(platform::create_directories(kPresentApp).ok());
        ASSERT_TRUE(platform::create_directories(windir_present_).ok());
        testing::make_file(root_ + "\\ResidueB\\a.dat", std::string(700, 'a'));
        testing::make_file(root_ + "\\ResidueB\\sub\\b.dat", std::string(300, 'b'));
        ASSERT_TRUE(platform::create_directories(root_ + "\\EmptyResidue").ok());
        testing::make_file(root_ + "\\ResidueA\\kept.dat", "kept");
    }
    void TearDown() override {
        testing::remove_tree(kPresentApp);
        testing::remove_tree(windir_present_);
    }

    std::shared_ptr<const RuleEngine> rules() const {
        std::vector<CleanRule> list;
        list.push_back(residue_rule(
            "residue_installed", {"%VelmoraTestRoot%\\ResidueA"},
            std::vector<std::string>{"SOFTWARE\\VelmoraTest-NoSuchKey", "SOFTWARE\\VelmoraTest-Marker"}));
        list.push_back(residue_rule("residue_gone",
                                    {"%VelmoraTestRoot%\\ResidueB", "%VelmoraTestRoot%\\EmptyResidue"},
                                    std::vector<std::string>{"SOFTWARE\\VelmoraTest-NoSuchKey"}));
        list.push_back(residue_rule("residue_unmarked", {"%VelmoraTestRoot%\\ResidueA"}, std::nullopt));
        CleanRule other =
            residue_rule("not_residue", {"%VelmoraTestRoot%\\ResidueA"}, std::vector<std::string>{"X"});
        other.category = RuleCategory::AppCache;
        list.push_back(other);
        return std::make_shared<const RuleEngine>(std::move(list), "1", "now");
    }

    struct Run {
        ScanCategory category;
        std::vector<ScanProgressEvent> progress;
    };

    Run scan(std::vector<std::string> filter) {
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        RegistryScanner scanner(rules());
        ScanConfig config;
        config.category_filter = std::move(filter);
        ScanContext ctx{config, make_cancel_flag(), "sid"};
        auto category = scanner.scan(ctx, tx);
        EXPECT_TRUE(category.ok());
        tx.release();
        Run run{std::move(category).value(), {}};
        for (;;) {
            auto m = rx.recv_timeout(std::chrono::milliseconds(0));
            if (m.status != RecvStatus::Message) break;
            run.progress.push_back(*m.message);
        }
        return run;
    }

    // The items of this test's entries and rules (Wine's own entries left out).
    static std::vector<ScanItem> ours(const ScanCategory& c) {
        std::vector<ScanItem> out;
        for (const auto& item : c.items)
            if (item.path.find("VelmoraTest-") != std::string::npos || item.rule_id.starts_with("residue_"))
                out.push_back(item);
        return out;
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string windir_present_;
    testing::RegistryFixture hive_{fixture("scanner.reg"), platform::RegistryRoot::LocalMachine,
                                   fixture_keys()};
    std::string root_;
};

ScanItem uninstall_item(const std::string& key, const std::string& risk, const std::string& rule_id,
                        const std::string& description) {
    return ScanItem{key, 0, risk, rule_id, description, std::nullopt, false};
}

TEST_F(RegistryScannerTest, UninstallEntriesWhoseFolderOrUninstallerIsGone) {
    const Run run = scan({"registry"});
    const std::string u = std::string(kUninstall) + "VelmoraTest-";
    const std::string gone = kGone;
    std::vector<ScanItem> expected = {
        // Expanded with the machine's own Program Files, not the user's variable.
        uninstall_item(u + "ExpandGone", "low", "registry_invalid_uninstall",
                       "无效卸载残留: 程序 'Expand Gone' 的安装目录不存在 (" + gone + "\\Expand)"),
        // 1,770 bytes: read again with the size the value needs.
        uninstall_item(u + "LongUninstall", "low", "registry_invalid_uninstall",
                       "无效卸载残留: 程序 'Long Uninstall' 的卸载程序路径不存在 (" + gone + "\\Long)"),
        uninstall_item(
            u + "NoDisplayName", "low", "registry_invalid_uninstall",
            "无效卸载残留: 程序 'VelmoraTest-NoDisplayName' 的安装目录不存在 (" + gone + "\\Nameless)"),
        // Unquoted with blanks in the folder: the program runs through ".exe".
        uninstall_item(u + "UnquotedGone", "low", "registry_invalid_uninstall",
                       "无效卸载残留: 程序 'Unquoted Gone' 的卸载程序路径不存在 (" + gone + ")"),
        uninstall_item(std::string(kUninstall32) + "VelmoraTest-Wow", "low", "registry_invalid_uninstall",
                       "无效卸载残留: 程序 'Wow App' 的安装目录不存在 (" + gone + "\\Wow)"),
    };
#ifdef _WIN32
    // Under Wine every folder is owned by the prefix's user with full access: any folder could
    // have been removed by someone who is no administrator, so no missing one proves anything.
    expected.clear();
#endif
    // A REG_DWORD InstallLocation is no text: neither location nor uninstaller.
    expected.push_back(uninstall_item(u + "DwordLocation", "safe", "registry_incomplete_entry",
                                      "可能的不完整卸载记录: 'Dword Location' 无安装路径和卸载程序信息"));
    expected.push_back(
        uninstall_item(u + "NoValues", "safe", "registry_incomplete_entry",
                       "可能的不完整卸载记录: 'VelmoraTest-NoValues' 无安装路径和卸载程序信息"));
    // Not flagged: LocationPresent, Msi, UnquotedPresent, Unclosed, QuotedLocation; ExpandPresent and
    // WindirPresent (there, by the machine's variables); UserVariable (a variable only the user
    // has); LocationGone and UninstGone (gone from C:\, where any user may create and rename).
    EXPECT_EQ(ours(run.category), expected);
    EXPECT_EQ(run.category.id, "registry");
    EXPECT_EQ(run.category.name, "注册表清理");
    EXPECT_EQ(run.category.icon, "registry");
    EXPECT_EQ(run.category.risk_level, expected.front().risk_level);
    EXPECT_EQ(run.category.description, "无效卸载条目和已卸载软件的残留目录（仅标记，不删除）");
    ASSERT_FALSE(run.progress.empty());
    const ScanProgressEvent last = run.progress.back();
    EXPECT_EQ(last, (ScanProgressEvent{"registry", "sid", 100.0, "",
                                       static_cast<uint32_t>(run.category.items.size()),
                                       run.category.total_bytes, "注册表扫描完成", true}));
}

TEST_F(RegistryScannerTest, ResidueFoldersOfRulesWhoseMarkerKeysAreAllAbsent) {
    for (const auto& filter : {std::vector<std::string>{}, std::vector<std::string>{"uninstall_residue"}}) {
        const Run run = scan(filter);
        const auto items = ours(run.category);
        ASSERT_GE(items.size(), 2u);
        // Residue first (medium), then the low and the safe uninstall items.
        EXPECT_EQ(items[0], (ScanItem{root_ + "\\ResidueB", 1000, "medium", "residue_gone",
                                      "发现软件残留目录，但注册表无对应安装信息", std::nullopt, true}));
        EXPECT_EQ(items[1], (ScanItem{root_ + "\\EmptyResidue", 0, "medium", "residue_gone",
                                      "发现软件残留目录，但注册表无对应安装信息", std::nullopt, true}));
        for (size_t i = 2; i < items.size(); ++i) EXPECT_NE(items[i].risk_level, "medium") << items[i].path;
        EXPECT_EQ(items.back().risk_level, "safe");
        EXPECT_EQ(run.category.risk_level, "medium");
        for (const auto& item : items) EXPECT_NE(item.rule_id, "residue_installed");

        // One record, for the one rule that was checked (2 of 3); skipped rules send none.
        std::vector<ScanProgressEvent> residue;
        for (const auto& p : run.progress)
            if (p.phase.find("卸载残留规则") != std::string::npos) residue.push_back(p);
        ASSERT_EQ(residue.size(), 1u);
        EXPECT_EQ(residue[0],
                  (ScanProgressEvent{"registry", "sid", 2.0 / 3.0 * 100.0, "residue_gone name", 2, 1000,
                                     "正在检测卸载残留规则 (2/3): residue_gone name", false}));
    }
}

TEST_F(RegistryScannerTest, ARegistryFilterSkipsTheResiduePass) {
    const Run run = scan({"registry"});
    for (const auto& item : run.category.items) EXPECT_FALSE(item.rule_id.starts_with("residue_"));
}

TEST_F(RegistryScannerTest, TheProgramOfAnUninstallCommand) {
    testing::make_file(root_ + "\\Tool Dir\\setup.exe");
    testing::make_file(root_ + "\\Tool Dir\\remove");
    struct Case {
        std::string command;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases = {
        // Unquoted: the shortest run up to a blank that names an existing file...
        {root_ + "\\Tool Dir\\setup.exe /uninstall", root_ + "\\Tool Dir\\setup.exe"},
        {root_ + "\\Tool Dir\\remove /S", root_ + "\\Tool Dir\\remove"},
        // ...else through the first ".exe" in any case...
        {root_ + "\\Gone Dir\\x.EXE --quiet", root_ + "\\Gone Dir\\x.EXE"},
        // ...else up to the first blank.
        {root_ + "\\NoExe\\thing --flag", root_ + "\\NoExe\\thing"},
        {"\"C:\\a b\\u.exe\" /S", "C:\\a b\\u.exe"},
        {"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", std::nullopt},
        {"RunDll32.exe shell32.dll,Control_RunDLL", std::nullopt},
        {"\"C:\\unclosed\\u.exe /S", std::nullopt},
        {"\"\" /S", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(uninstall_program_path(c.command), c.program) << c.command;
}

}  // namespace
}  // namespace velmora::engine
