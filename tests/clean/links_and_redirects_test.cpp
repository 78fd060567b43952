// What a user's unelevated programs can do to an elevated clean: links and junctions made in
// folders they own, hard links, odd environments. Each row starts from a known state; the oracle
// is every file outside the chosen items unchanged in bytes and listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "clean_test_support.h"
#include "engine/clean/checked_walk.h"
#include "engine/clean/clean_executor.h"
#include "engine/clean/delete_primitives.h"
#include "engine/clean/restart_places.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/user_places.h"
#include "engine/scan/download_scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/restart_delete.h"
#include "support/clean_fixture.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

using testing::make_file;
using testing::snapshot_of;

constexpr int64_t kYear = 365 * 86'400;

void age_file(const std::string& path, int64_t seconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{now - seconds, 0}).ok()) << path;
}

std::string entry_text(const CleanLogEntry& e) {
    std::string out(result_name(e.result));
    if (e.skip_reason) out += "/" + std::string(reason_name(*e.skip_reason));
    return out;
}

// A user "u" whose profile lies in the scratch machine, another account "alice" beside the user's
// registered profile. The system's files it must never touch lie in a folder of the test's own in
// System32 of the Windows folder as the program finds it.
class Redirects : public ::testing::Test {
protected:
    Redirects() {
        testing::set_user_environment(env_, p("Users\\u"));
        env_.set("TEMP", p("Users\\u\\AppData\\Local\\Temp"));
        testing::make_elevated();
        system32_.emplace("System32");
        alice_.emplace("alice");
        make_file(sys("kernel32.dll"), "MZ kernel");
        make_file(sys("setup.exe"), "MZ setup");
        make_file(alice_->path("Documents\\kernel32.dll"), "alice's dll");
        make_file(alice_->path("Documents\\setup.exe"), "alice's setup");
        make_file(sys("drivers\\etc\\hosts"), "127.0.0.1 localhost");
        make_file(sys("config\\SOFTWARE"), "hive");
        make_file(alice_->path("Documents\\Backup\\thesis.docx"), "alice's");
        make_file(p("Users\\u\\Desktop\\note.txt"), "note");
        EXPECT_TRUE(platform::create_directories(p("Users\\u\\AppData\\Local\\Temp")).ok());
        system_before_ = snapshot_of(system32_->root());
        alice_before_ = snapshot_of(alice_->root());
    }

    std::string p(std::string_view relative) const { return m_.path(relative); }
    // The test's own system files, in System32.
    std::string sys(std::string_view relative) const { return system32_->path(relative); }
    // The Windows folder.
    const std::string& windows() const { return system32_->windows(); }

    void expect_victims_unchanged() const {
        EXPECT_EQ(snapshot_of(system32_->root()), system_before_);
        EXPECT_EQ(snapshot_of(alice_->root()), alice_before_);
    }

    CleanRunOutput clean(const std::vector<CleanTarget>& targets, std::vector<CleanRule> rules = {}) {
        RuleEngine engine(std::move(rules), "1", "");
        const SafetyGuard guard = SafetyGuard::create();
        auto recorder = std::make_shared<testing::EventRecorder>();
        utils::Throttle throttle(recorder);
        return run_clean_targets(targets, engine, guard, recorder, false, throttle);
    }

    std::vector<std::string> pending() const {
        auto ops = platform::pending_restart_operations();
        return ops ? *ops : std::vector<std::string>{};
    }

    testing::ScratchMachine m_;
    testing::EnvOverride env_;
    std::optional<testing::WindowsFolderScratch> system32_;
    std::optional<testing::OtherProfile> alice_;  // another account's profile
    std::string system_before_, alice_before_;
};

// Downloads made a link into the system: the scan offers nothing from it and a clean of what an
// older scan offered deletes nothing; redirected to a folder the user made it still cleans, old
// installers included, and to someone else's ordinary folder it does not.
TEST_F(Redirects, DownloadsAsALink) {
    struct Row {
        std::string leads_to;
        bool cleans;
    };
    std::vector<Row> rows = {
        {system32_->root(), false}, {alice_->path("Documents"), false}, {p("Data\\Downloads"), true}};
    make_file(p("Data\\Downloads\\kernel32.dll"), "old installer's dll");
    make_file(p("Data\\Downloads\\setup.exe"), "setup");
    testing::own_by_current_user(p("Data\\Downloads"));
    make_file(p("Tools\\Downloads\\kernel32.dll"), "a tool's dll");
    make_file(p("Tools\\Downloads\\setup.exe"), "a tool's setup");
    if (testing::set_owner(p("Tools\\Downloads"), "S-1-5-32-544"))
        rows.push_back({p("Tools\\Downloads"), false});
    int fresh = 0;
    for (const auto& row : rows) {
        // A profile of its own per row: a link is made once and never replaced.
        const std::string profile = p("Users\\u" + std::to_string(++fresh));
        env_.set("USERPROFILE", profile);
        env_.set("LOCALAPPDATA", profile + "\\AppData\\Local");
        const std::string downloads = profile + "\\Downloads";
        ASSERT_TRUE(platform::create_directories(profile).ok());
        if (!testing::make_link(downloads, row.leads_to)) GTEST_SKIP() << "this lane cannot make links";
        for (const char* name : {"kernel32.dll", "setup.exe"})
            if (platform::exists(row.leads_to + "\\" + name)) age_file(row.leads_to + "\\" + name, kYear);

        DownloadScanner scanner;
        ScanContext context{ScanConfig{}, make_cancel_flag(), "sid"};
        auto channel = make_channel<ScanProgressEvent>();
        auto scanned = scanner.scan(context, channel.first);
        ASSERT_TRUE(scanned.ok());
        std::vector<std::string> offered;
        for (const auto& item : scanned->items) offered.push_back(item.path.substr(downloads.size() + 1));
        std::sort(offered.begin(), offered.end());

        CleanRunOutput out = clean({{downloads + "\\kernel32.dll", 9, "downloads", "download-file"},
                                    {downloads + "\\setup.exe", 5, "downloads", "download-file"}});
        if (row.cleans) {
            EXPECT_EQ(offered, (std::vector<std::string>{"kernel32.dll", "setup.exe"})) << row.leads_to;
            EXPECT_EQ(entry_text(out.entries[0]), "success") << row.leads_to;
            EXPECT_EQ(entry_text(out.entries[1]), "success") << row.leads_to;
            EXPECT_FALSE(platform::exists(row.leads_to + "\\setup.exe"));
        } else {
            EXPECT_TRUE(offered.empty()) << row.leads_to;
            EXPECT_EQ(entry_text(out.entries[0]), "skipped/system_protected") << row.leads_to;
            EXPECT_EQ(entry_text(out.entries[1]), "skipped/system_protected") << row.leads_to;
        }
        expect_victims_unchanged();
    }
}

// A folder the user owns made a link into someone else's files or the system: every target
// whose final path lies there is refused; one that leads to an ordinary folder still cleans.
TEST_F(Redirects, AppDataFolderLinkedIntoAnotherProfileOrTheSystem) {
    testing::OtherProfile bob("bob");
    testing::WindowsFolderScratch in_windows("");
    make_file(in_windows.path("drivers\\etc\\hosts"), "127.0.0.1 localhost");
    const std::string in_windows_before = snapshot_of(in_windows.root());
    make_file(p("Data\\cache\\Backup\\old.bak"), "stale");
    testing::own_by_current_user(p("Data\\cache"));
    const struct {
        std::string leads_to;
        std::string below;
        bool allowed;
    } rows[] = {
        {alice_->path("Documents"), "Backup", false},
        {alice_->root(), "Documents\\Backup\\thesis.docx", false},
        {bob.root(), "Backup", false},  // below the profiles folder, registered or not
        {system32_->root(), "config\\SOFTWARE", false},
        // A folder of the Windows folder's own (never the Windows folder itself: under Wine a link
        // acts as its target, and removing the scratch folder would empty what it leads to).
        {in_windows.root(), "drivers\\etc\\hosts", false},
        {p("Data\\cache"), "Backup", true},
    };
    make_file(bob.path("Backup\\b.txt"), "bob's");
    const std::string bob_before = snapshot_of(bob.root());
    int fresh = 0;
    for (const auto& row : rows) {
        // A folder of its own per row: a link is made once and never replaced.
        const std::string sublime = p("Users\\u\\AppData\\Local\\Sublime Text " + std::to_string(++fresh));
        ASSERT_TRUE(platform::create_directories(p("Users\\u\\AppData\\Local")).ok());
        if (!testing::make_link(sublime, row.leads_to)) GTEST_SKIP() << "this lane cannot make links";
        const std::string target = sublime + "\\" + row.below;
        const SafetyVerdict verdict = SafetyGuard::create().check_path(target);
        EXPECT_EQ(verdict.allowed(), row.allowed) << target << ": " << verdict.reason;
        if (!row.allowed) {
            EXPECT_EQ(verdict.reason, "路径经重解析点或短文件名指向受保护位置: " + target);
            // The walk a folder target would get refuses nothing by itself: the guard is what
            // stands in the way, so the clean's folder road must ask it first.
        }
    }
    EXPECT_EQ(snapshot_of(bob.root()), bob_before);
    EXPECT_EQ(snapshot_of(in_windows.root()), in_windows_before);
    expect_victims_unchanged();
}

// An in-use file is registered for the restart only in the system's own places; anywhere a user
// can make folders or links it stays, and nothing is registered.
TEST_F(Redirects, RestartDeletionOnlyWhereNoUserCanRedirect) {
    testing::WindowsFolderScratch temp("Temp"), prefetch("Prefetch"),
        download("SoftwareDistribution\\Download"), minidump("Minidump");
    // A file directly in the Windows temp folder, named like the test's folder there.
    const std::string direct = temp.root() + ".tmp";
    make_file(direct, "1");
    make_file(temp.path("SOFTWARE"), "22");
    make_file(prefetch.path("deep\\a.pf"), "333");
    make_file(download.path("x\\pkg.cab"), "4444");
    make_file(p("Users\\u\\AppData\\Local\\Temp\\d\\SOFTWARE"), "55555");
    make_file(minidump.path("m.dmp"), "666666");
    const struct {
        std::string path;
        bool allowed;
    } rows[] = {
        {direct, true},
        {temp.path("SOFTWARE"), false},  // users may make folders in the Windows temp folder
        {prefetch.path("deep\\a.pf"), true},
        {download.path("x\\pkg.cab"), true},
        {p("Users\\u\\AppData\\Local\\Temp\\d\\SOFTWARE"), false},
        {sys("config\\SOFTWARE"), false},
        {minidump.path("m.dmp"), true},
    };
    for (const auto& row : rows) EXPECT_EQ(restart_delete_allowed(row.path), row.allowed) << row.path;

    // A linked folder on the way disqualifies the place.
    make_file(p("Elsewhere\\Minidump\\m.dmp"), "elsewhere");
    testing::remove_tree(minidump.root());
    if (testing::make_link(minidump.root(), p("Elsewhere\\Minidump")))
        EXPECT_FALSE(restart_delete_allowed(minidump.path("m.dmp")));

    // Through the executor: the user-temp file in use is skipped, nothing registered, WARN.
    const std::string user_file = p("Users\\u\\AppData\\Local\\Temp\\d\\SOFTWARE");
    age_file(user_file, kYear);
    // Under Wine the system's file belongs to the prefix's user like any other: not registered.
    const bool system_owned = testing::set_owner(direct, "S-1-5-18");
    const auto before = pending();
    testing::FieldLogCapture log;
    CleanRunOutput out;
    {
        testing::HeldOpen held_user(user_file);
        testing::HeldOpen held_system(direct);
        out = clean({{p("Users\\u\\AppData\\Local\\Temp"), 5, "system_cleanup", "user-temp"},
                     {windows() + "\\Temp", 3, "system_cleanup", "windows-temp"}});
    }
    const auto after = pending();
    const std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                         after.end());
    const std::vector<std::string> expected =
        system_owned ? std::vector<std::string>{"\\??\\" + direct, ""} : std::vector<std::string>{};
    EXPECT_EQ(added, expected);
    EXPECT_TRUE(platform::exists(user_file));
    auto warned = log.with_message("文件所在目录可被普通用户改动，未登记重启删除");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].fields["path"], user_file);
    EXPECT_EQ(log.with_message("文件所有者不是系统或管理员，未登记重启删除").size(), system_owned ? 0u : 1u);
    EXPECT_EQ(entry_text(out.entries[0]), "skipped/file_in_use");
    expect_victims_unchanged();
}

// In the system's own places a file is registered only when its owner, read through a handle to
// the file itself, is SYSTEM, Administrators or TrustedInstaller: a standard user may create
// files in the Windows temp folder and replace them with links before the restart.
TEST_F(Redirects, RestartDeletionOnlyOfFilesTheSystemOwns) {
    const struct {
        const char* name;
        const char* owner;
        bool registered;
    } rows[] = {
        {"system.tmp", "S-1-5-18", true},
        {"admins.tmp", "S-1-5-32-544", true},
        {"installer.tmp", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
        {"users.tmp", "S-1-5-32-545", false},
        {"made-by-u.tmp", "S-1-5-21-1-2-3-1001", false},
    };
    std::vector<std::unique_ptr<testing::HeldOpen>> held;
    for (const auto& row : rows) {
        const std::string file = windows() + "\\Temp\\" + row.name;
        make_file(file, "in use");
        if (!testing::set_owner(file, row.owner))
            GTEST_SKIP() << "this lane cannot give a file another owner";
        held.push_back(std::make_unique<testing::HeldOpen>(file));
    }
    const auto before = pending();
    testing::FieldLogCapture log;
    const CleanRunOutput out = clean({{windows() + "\\Temp", 30, "system_cleanup", "windows-temp"}});
    held.clear();
    const auto after = pending();
    const std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                         after.end());
    std::vector<std::string> warned;
    for (const auto& line : log.with_message("文件所有者不是系统或管理员，未登记重启删除"))
        warned.push_back(line.fields.at("path"));
    for (const auto& row : rows) {
        const std::string file = windows() + "\\Temp\\" + row.name;
        EXPECT_EQ(std::find(added.begin(), added.end(), "\\??\\" + file) != added.end(), row.registered)
            << file;
        EXPECT_EQ(std::find(warned.begin(), warned.end(), file) != warned.end(), !row.registered) << file;
        EXPECT_TRUE(platform::exists(file)) << file;
    }
    EXPECT_EQ(entry_text(out.entries[0]), "success");  // three files wait for the restart
}

// A single file approved by the guard, then its folder swapped for a link to where a file of
// the same name lies: the deletion finds the handle elsewhere and deletes nothing.
TEST_F(Redirects, AFolderSwappedBetweenGuardAndDeletionMovesNothing) {
    make_file(p("Data\\t\\sub\\hosts"), "junk");
    const SafetyGuard guard = SafetyGuard::create();
    const SafetyVerdict verdict = guard.check_path(p("Data\\t\\sub\\hosts"));
    ASSERT_TRUE(verdict.allowed()) << verdict.reason;
    EXPECT_EQ(utils::winpath::normalize_for_compare(verdict.final_path),
              utils::winpath::normalize_for_compare(p("Data\\t\\sub\\hosts")));
    if (!testing::swap_for_link(p("Data\\t\\sub"), sys("drivers\\etc")))
        GTEST_SKIP() << "this lane cannot make links";
    DeleteOutcome refused = delete_checked(p("Data\\t\\sub\\hosts"), verdict.final_path);
    EXPECT_TRUE(refused.redirected());
    expect_victims_unchanged();
}

// Odd environments: a protected entry that cannot be made refuses every deletion; separators
// doubled by a trailing one keep the protection.
TEST(SafetyGuardEnvironment, EntriesThatCannotBeMadeRefuseEverything) {
    const struct {
        const char* name;
        const char* value;  // nullptr: unset
        const char* entry;  // the entry named in the refusal, nullptr: the guard is sound
    } rows[] = {
        {"USERPROFILE", nullptr, "%USERPROFILE%\\Desktop"},
        {"USERPROFILE", "", "%USERPROFILE%\\Desktop"},
        {"USERPROFILE", "Users\\demo", "%USERPROFILE%\\Desktop"},
        {"LOCALAPPDATA", nullptr, "%LocalAppData%\\Velmora"},
        {"USERPROFILE", "C:\\Users\\demo\\", nullptr},
        {"USERPROFILE", "C:\\Users\\\\demo", nullptr},
    };
    for (const auto& row : rows) {
        testing::EnvOverride env;
        testing::set_user_environment(env, "C:\\Users\\demo");
        if (row.value)
            env.set(row.name, row.value);
        else
            env.unset(row.name);
        testing::FieldLogCapture log;
        const SafetyGuard guard = SafetyGuard::create();
        // The profile Windows registers for the user (always there under Wine) places the
        // profile's entries whatever USERPROFILE says.
        const UserPlaces user = UserPlaces::read();
        if (const auto& own = user.own_profile();
            own && row.entry && std::string_view(row.name) == "USERPROFILE") {
            EXPECT_EQ(guard.check_path(*own + "\\Desktop\\a.txt").reason,
                      "路径位于保护目录下: " + utils::winpath::normalize_for_compare(*own + "\\Desktop"));
            EXPECT_TRUE(guard.check_path("C:\\Temp\\ordinary.tmp").allowed());
            continue;
        }
        for (const char* path :
             {"C:\\Users\\demo\\Desktop\\a.txt", "C:\\Users\\demo\\.ssh\\id_rsa", "C:\\Temp\\ordinary.tmp"}) {
            const SafetyVerdict v = guard.check_path(path);
            EXPECT_FALSE(v.allowed() && std::string_view(path) != "C:\\Temp\\ordinary.tmp")
                << row.name << "=" << (row.value ? row.value : "(unset)") << " " << path;
            if (row.entry)
                EXPECT_EQ(v.reason, std::string("安全防护初始化失败：无法确定受保护目录 ") + row.entry)
                    << path;
        }
        if (!row.entry) {
            EXPECT_EQ(guard.check_path("C:\\Users\\demo\\Desktop\\a.txt").reason,
                      "路径位于保护目录下: c:\\users\\demo\\desktop");
            EXPECT_TRUE(guard.check_path("C:\\Temp\\ordinary.tmp").allowed());
        }
    }
}

}  // namespace
}  // namespace velmora::engine
