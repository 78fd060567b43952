// The special routines against Wine's own recycle bin, registry and security calls.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/clean/orphan_profile.h"
#include "engine/clean/special_targets.h"
#include "engine/safety/safety_guard.h"
#include "platform/file_system.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "support/widen_win32.h"

namespace velmora::engine {
namespace {

// A host folder as Wine shows it: drive Z:.
std::string from_host(const std::string& unix_path) {
    std::string out = "Z:";
    for (char c : unix_path) out += c == '/' ? '\\' : c;
    return out;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

DeleteOutcome run(DeleteOutcome (*routine)(const SpecialTargetContext&), const std::string& path,
                  const std::string& rule_id) {
    CleanTarget target{path, 0, "system_cleanup", rule_id};
    const SafetyGuard guard = SafetyGuard::create();
    return routine(SpecialTargetContext{target, guard, nullptr, false});
}

TEST(WineRecycleBin, EmptiedWithinTheScratchTrashOnly) {
    // Wine keeps the recycle bin in the XDG trash of HOME: it must be a scratch folder's.
    const std::string prefix = env("WINEPREFIX");
    // Wine gives the Windows side the Unix home as WINEHOMEDIR ("\\??\\Z:\\...").
    std::string home = env("WINEHOMEDIR");
    if (home.starts_with("\\??\\Z:")) home = home.substr(6);
    for (char& c : home)
        if (c == '\\') c = '/';
    const std::string data = env("XDG_DATA_HOME");
    ASSERT_FALSE(prefix.empty());
    const std::string scratch = prefix.substr(0, prefix.find_last_of('/'));
    ASSERT_TRUE(home.starts_with(scratch + "/")) << home << " is not inside " << scratch;
    ASSERT_TRUE(data.starts_with(scratch + "/")) << data << " is not inside " << scratch;

    testing::ScratchMachine machine;
    const std::string doomed = machine.path("doomed.txt");
    testing::make_file(doomed, std::string(1234, 'd'));
    std::wstring from = testing::widen(doomed);
    from.push_back(L'\0');  // the list ends with two NULs
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    ASSERT_EQ(SHFileOperationW(&op), 0);
    ASSERT_FALSE(platform::exists(doomed));
    const std::string trash = from_host(data + "/Trash/files");
    auto before = platform::list_directory(trash);
    ASSERT_TRUE(before) << before.error().full_text();
    ASSERT_FALSE(before->empty());

    const DeleteOutcome out = run(&clean_recycle_bin, "C:\\$Recycle.Bin", "recycle-bin");
    EXPECT_EQ(out.result, CleanResult::Success);
    auto after = platform::list_directory(trash);
    EXPECT_TRUE(!after || after->empty());
    // A second run finds nothing: success, nothing freed.
    const DeleteOutcome again = run(&clean_recycle_bin, "C:\\$Recycle.Bin", "recycle-bin");
    EXPECT_EQ(again.result, CleanResult::Success);
    EXPECT_EQ(again.freed_bytes, 0u);
}

TEST(WineRegistry, LeafKeysOnly) {
    const std::wstring base = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const wchar_t* k : {L"VelmoraLeaf", L"VelmoraParent\\Child"}) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + k).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    const std::string uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    struct Case {
        std::string key;
        CleanResult result;
        std::optional<SkipReason> reason;
    };
    const Case cases[] = {
        {"hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\VelmoraLeaf", CleanResult::Skipped,
         SkipReason::Unknown},
        {uninstall + "VelmoraParent", CleanResult::Skipped, SkipReason::PermissionDenied},
        {uninstall + "VelmoraLeaf", CleanResult::Success, std::nullopt},
        {uninstall + "VelmoraLeaf", CleanResult::NotFound, std::nullopt},
    };
    for (const auto& c : cases) {
        const DeleteOutcome out = run(&clean_registry_key, c.key, "registry_invalid");
        EXPECT_EQ(out.result, c.result) << c.key;
        EXPECT_EQ(out.skip_reason, c.reason) << c.key;
    }
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (base + L"VelmoraLeaf").c_str(), 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (base + L"VelmoraParent\\Child").c_str(), 0, KEY_READ, &h),
              ERROR_SUCCESS);
    RegCloseKey(h);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (base + L"VelmoraParent\\Child").c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (base + L"VelmoraParent").c_str());
}

TEST(WineProfile, OrphanBackedUpVerifiedThenDeleted) {
    testing::ScratchMachine machine;
    const std::string profile = "C:\\Users\\velmora-orphan";
    testing::make_file(profile + "\\Documents\\report.docx", std::string(2048, 'r'));
    testing::make_file(profile + "\\a.txt", "alpha");
    testing::make_file(profile + "\\NTUSER.DAT", "hive");
    testing::make_file(profile + "\\AppData\\Local\\x.tmp", "tmp");
    const std::string backup_root = machine.path("backup");
    // A root someone else made (owned by the user Wine runs as) is refused; the one the clean-up
    // makes itself is used.
    const std::string users_root = machine.path("made-by-user");
    ASSERT_TRUE(platform::create_directories(users_root));
    auto refused = backup_and_delete_orphan_profile(profile, users_root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "备份根目录的所有者不是系统或管理员，拒绝使用: " + users_root);
    EXPECT_TRUE(platform::exists(profile + "\\Documents\\report.docx"));
    auto made = prepare_backup_root(backup_root);
    ASSERT_TRUE(made) << made.error().full_text();
    ASSERT_TRUE(made->has_value());

    auto stats = backup_and_delete_orphan_profile(profile, backup_root, *made);
    ASSERT_TRUE(stats) << stats.error().full_text();
    EXPECT_EQ(stats->backed_up_files, 2u);
    EXPECT_EQ(stats->backed_up_bytes, 2048u + 5u);
    EXPECT_EQ(stats->reboot_pending, 0u);
    // The backup lies on the profile's own drive: what left it is what the deletion removed
    // (AppData and the hive too) less the copy.
    EXPECT_EQ(stats->deleted_bytes, 4u + 3u);
    EXPECT_FALSE(platform::exists(profile));

    auto backups = platform::list_directory(backup_root);
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    const std::string copy = (*backups)[0].path;
    auto doc = platform::read_file(copy + "\\Documents\\report.docx");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 2048u);
    // (The folder is created with a protected DACL for SYSTEM and Administrators only; Wine
    // keeps no DACLs of its own on files and reports one made from the Unix mode, so that part
    // is not checked here.)
}

// The backup root moved away after its checks and a folder of the user's put in its place with a
// link at the backup folder's name: nothing reaches the user's folder and the profile stays.
TEST(WineProfile, BackupRootSwappedAfterItsChecksDeletesNothing) {
    testing::ScratchMachine machine;
    const std::string profile = "C:\\Users\\velmora-swap";
    testing::make_file(profile + "\\Documents\\report.docx", std::string(2048, 'r'));
    const std::string root = machine.path("backup");
    const std::string mine = machine.path("mine");
    ASSERT_TRUE(platform::create_directories(mine));
    auto made = prepare_backup_root(root);
    ASSERT_TRUE(made && made->has_value());
    std::string leaf_seen;
    bool linked = false;
    set_backup_root_checked_hook_for_tests([&](const std::string&, const std::string& leaf) {
        leaf_seen = leaf;
        ASSERT_TRUE(platform::rename_replace(root, root + "-moved"));
        ASSERT_TRUE(platform::create_directories(root));
        linked = testing::make_link(root + "\\" + leaf, mine);
    });
    auto r = backup_and_delete_orphan_profile(profile, root, *made);
    set_backup_root_checked_hook_for_tests(nullptr);
    ASSERT_TRUE(linked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "备份阶段失败，已中止清理: 备份目录不在备份根目录内: " + root + "\\" + leaf_seen);
    EXPECT_EQ(platform::read_file(profile + "\\Documents\\report.docx").value_or("").size(), 2048u);
    EXPECT_EQ(testing::snapshot_of(mine), "");
    EXPECT_EQ(testing::snapshot_of(root + "-moved"),
              "\n" + leaf_seen + "/\n");  // the empty backup folder alone
    testing::remove_tree(profile);
}

}  // namespace
}  // namespace velmora::engine
