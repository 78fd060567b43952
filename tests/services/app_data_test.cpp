// The program's own folder and files: a link or a second name planted among them never steers a
// write or a deletion into someone else's files.
#include "services/app_data.h"

#include <gtest/gtest.h>

#include "engine/safety/redirect_places.h"
#include "platform/checked_delete.h"
#include "platform/file_system.h"
#include "support/clean_fixture.h"
#include "support/event_recorder.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::services::app_data {
namespace {

using velmora::testing::LogRecorder;
using velmora::testing::make_file;
using velmora::testing::ScratchMachine;
using velmora::testing::snapshot_of;

bool warned(const LogRecorder& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.level == log::Level::Warn && line.message == text) return true;
    return false;
}

// A link at the app-data folder or one of its own subfolders is removed and a real folder made.
TEST(AppDataFolder, ALinkAtAnOwnFolderIsReplacedByARealFolder) {
    for (const char* sub : {"", "\\logs", "\\rules", "\\updates"}) {
        SCOPED_TRACE(sub);
        ScratchMachine m;
        const std::string app = m.path("Local\\Velmora");
        const std::string foreign = m.path("alice\\Documents");
        make_file(foreign + "\\Backup\\notes.txt", "alice's");
        make_file(foreign + "\\crash_2020-01-01_10-00-00.log", "alice's");
        ASSERT_TRUE(platform::create_directories(*sub ? app : m.path("Local")).ok());
        const std::string at = app + sub;
        if (!velmora::testing::make_link(at, foreign)) GTEST_SKIP() << "this lane cannot make links";
        const std::string before = snapshot_of(foreign);

        LogRecorder log;
        Status ready = prepare_app_data(app);
        if (velmora::testing::links_act_as_targets()) {
            // The link can only be refused here: nothing is made through it.
            EXPECT_FALSE(ready.ok());
            EXPECT_EQ(snapshot_of(foreign), before);
            continue;
        }
        ASSERT_TRUE(ready.ok()) << ready.error().full_text();
        for (const char* own : {"", "\\logs", "\\rules", "\\updates"}) {
            auto info = platform::symlink_metadata(app + own);
            ASSERT_TRUE(info.ok()) << own;
            EXPECT_TRUE(info->attributes.is_directory) << own;
            EXPECT_FALSE(info->attributes.is_reparse_point) << own;
        }
        EXPECT_TRUE(warned(log, std::string(kFolderWasLink) + at));
        EXPECT_EQ(snapshot_of(foreign), before);
    }
}

// The local application-data folder may lead elsewhere, but an app-data folder whose final path
// lies in another user's profile or a system place is refused, and nothing is made there.
TEST(AppDataFolder, AFolderLedIntoAnotherProfileOrASystemPlaceIsRefused) {
    ScratchMachine m;
    velmora::testing::ScopedEnv env;
    env.set("USERPROFILE", m.path("Users\\u"));
    velmora::testing::WindowsFolderScratch system32("System32");
    velmora::testing::OtherProfile alice("alice");
    struct Case {
        const char* name;
        std::string target;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"another profile", alice.path("AppData\\Local"), true},
        {"the system folder", system32.root(), true},
        {"a data folder", m.path("Data\\Local"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::create_directories(c.target).ok());
        // Where the scratch folder itself lies in a place a redirect must not lead to (Wine: the
        // real profile's temp folder, another profile beside the test's own), no ordinary
        // folder can be staged.
        auto staged = platform::resolve_final_path(c.target);
        if (!c.refused && (velmora::testing::links_act_as_targets() || !staged ||
                           engine::is_forbidden_redirect_target(*staged)))
            continue;
        make_file(c.target + "\\keep.txt", "theirs");
        const std::string before = snapshot_of(c.target);
        const std::string local = m.path("Users\\u\\AppData\\Local");
        velmora::testing::remove_tree(local);
        ASSERT_TRUE(platform::create_directories(m.path("Users\\u\\AppData")).ok());
        if (!velmora::testing::make_link(local, c.target)) GTEST_SKIP() << "this lane cannot make links";
        Status ready = prepare_app_data(local + "\\Velmora");
        if (c.refused) {
            ASSERT_FALSE(ready.ok());
            EXPECT_EQ(ready.error().message(), std::string(kRedirectedAppData) + local + "\\Velmora");
            EXPECT_EQ(snapshot_of(c.target), before + "");
        } else {
            EXPECT_TRUE(ready.ok()) << ready.error().full_text();
        }
        velmora::testing::remove_tree(local);
    }
}

// New own files are made only where nothing stands, a link included; what stands stays.
TEST(AppDataFiles, NewFilesNeverGoThroughALinkOrASecondName) {
    ScratchMachine m;
    const std::string foreign = m.path("Windows\\System32\\drivers\\etc\\hosts");
    make_file(foreign, "127.0.0.1 localhost\n");
    const std::string logs = m.path("logs");
    ASSERT_TRUE(platform::create_directories(logs).ok());
    const bool linked = velmora::testing::make_link(logs + "\\session_a", foreign);
    const bool dangling = velmora::testing::make_link(logs + "\\session_b", m.path("nowhere\\made.txt"));
    const bool hard = velmora::testing::make_hard_link(logs + "\\session_c", foreign);
    if (!linked && !hard) GTEST_SKIP() << "this lane cannot make links";
    const std::string before = snapshot_of(foreign);
    for (const char* name : {"session_a", "session_b", "session_c"}) {
        SCOPED_TRACE(name);
        if (!platform::exists(logs + "\\" + name)) continue;
        auto appended = platform::create_append_new(logs + "\\" + name);
        ASSERT_FALSE(appended.ok());
        EXPECT_EQ(platform::fs_error_kind(appended.error()), platform::FsErrorKind::AlreadyExists);
        auto written = platform::write_new_file(logs + "\\" + name, "x");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(platform::fs_error_kind(written.error()), platform::FsErrorKind::AlreadyExists);
    }
    EXPECT_EQ(snapshot_of(foreign), before);
    if (dangling) EXPECT_FALSE(platform::exists(m.path("nowhere\\made.txt")));
    // A free name is made and written.
    auto fresh = platform::create_append_new(logs + "\\session_d");
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE((*fresh)->write("line\n").ok());
}

// Before an own file is opened: a link is removed, a second name renamed aside, a plain file left.
TEST(AppDataFiles, ClearOwnFileTable) {
    ScratchMachine m;
    const std::string foreign = m.path("alice\\other.db");
    make_file(foreign, "alice's data");
    const std::string before = snapshot_of(foreign);
    const std::string dir = m.path("Velmora");
    make_file(dir + "\\plain", "mine");
    const bool linked = velmora::testing::make_link(dir + "\\linked", foreign);
    const bool hard = velmora::testing::make_hard_link(dir + "\\second", foreign);
    if (!linked && !hard) GTEST_SKIP() << "this lane cannot make links";

    LogRecorder log;
    ASSERT_TRUE(clear_own_file(dir + "\\missing").ok());
    ASSERT_TRUE(clear_own_file(dir + "\\plain").ok());
    EXPECT_TRUE(platform::is_regular_file(dir + "\\plain"));
    if (linked && velmora::testing::links_act_as_targets()) {
        EXPECT_FALSE(clear_own_file(dir + "\\linked").ok());
    } else if (linked) {
        ASSERT_TRUE(clear_own_file(dir + "\\linked").ok());
        EXPECT_FALSE(platform::exists(dir + "\\linked"));
        EXPECT_TRUE(warned(log, std::string(kFileWasLink) + dir + "\\linked"));
    }
    if (hard) {
        ASSERT_TRUE(clear_own_file(dir + "\\second").ok());
        EXPECT_FALSE(platform::exists(dir + "\\second"));
        bool aside = false;
        for (const auto& e : platform::list_directory(dir).value_or({}))
            if (e.name.rfind("second.aside-", 0) == 0)
                aside = warned(log, std::string(kFileHadNames) + e.path);
        EXPECT_TRUE(aside);
    }
    EXPECT_EQ(snapshot_of(foreign), before);
}

}  // namespace
}  // namespace velmora::services::app_data
