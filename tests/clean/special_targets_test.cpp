// The location-bound special routines in both lanes: each acts at its own place only, and a
// path that is not its id's location is refused untouched.
#include "engine/clean/special_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_test_support.h"
#include "engine/safety/safety_guard.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using Routine = DeleteOutcome (*)(const SpecialTargetContext&);

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class SpecialTargets : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("LOCALAPPDATA", scratch.path("User\\AppData\\Local"));
        env.set("USERPROFILE", scratch.path("User"));
        windows = platform::windows_directory().value_or("C:\\Windows");
        victim = scratch.path("victim");
        testing::make_file(victim + "\\Archive-1.evtx", "archive");
        testing::make_file(victim + "\\thumbcache_1.db", "thumb");
        testing::make_file(victim + "\\s.txt", "sentinel");
    }

    DeleteOutcome run(Routine routine, const std::string& path, const std::string& rule_id) {
        CleanTarget target{path, 0, "system_cleanup", rule_id};
        const SafetyGuard guard = SafetyGuard::create();
        return routine(SpecialTargetContext{target, guard, nullptr, false});
    }

    std::vector<std::string> victim_names() {
        std::vector<std::string> names;
        if (auto listed = platform::list_directory(victim))
            for (const auto& e : *listed) names.push_back(e.name + ":" + std::to_string(e.info.size));
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::ScratchMachine scratch;
    testing::EnvOverride env;
    std::string victim;
    std::string windows;  // the Windows folder as the program finds it
};

TEST_F(SpecialTargets, EachAtItsOwnLocation) {
    const std::string logs = windows + "\\System32\\winevt\\Logs";
    testing::make_file(logs + "\\Archive-Security-1.evtx", std::string(100, 'a'));
    testing::make_file(logs + "\\Security.evtx", std::string(10, 's'));
    const std::string explorer = scratch.path("User\\AppData\\Local\\Microsoft\\Windows\\Explorer");
    testing::make_file(explorer + "\\thumbcache_256.db", std::string(70, 't'));
    testing::make_file(explorer + "\\other.db", "o");
    testing::make_file(windows + "\\Minidump\\1.dmp", std::string(40, 'm'));
    testing::make_file(windows + "\\MEMORY.DMP", std::string(300, 'd'));
    testing::make_file(scratch.path("User\\Downloads\\old.zip"), std::string(80, 'z'));

    struct Case {
        Routine routine;
        std::string path;
        const char* rule_id;
        uint64_t freed;
    };
    const Case cases[] = {
        {&clean_event_log_archives, logs, "system-event-logs", 100},
        {&clean_thumbnail_cache, explorer + "\\", "thumbnail-cache", 70},
        {&clean_memory_dump, windows + "\\Minidump", "minidump", 40},
        {&clean_memory_dump, upper_ascii(windows) + "\\memory.dmp", "memory-dump", 300},
        {&clean_download_file, scratch.path("User\\Downloads\\old.zip"), "download-file", 80},
    };
    for (const auto& c : cases) {
        const DeleteOutcome out = run(c.routine, c.path, c.rule_id);
        EXPECT_EQ(out.result, CleanResult::Success) << c.rule_id;
        EXPECT_EQ(out.freed_bytes, c.freed) << c.rule_id;
    }
    EXPECT_EQ(platform::list_directory(logs)->size(), 1u);
    EXPECT_EQ(platform::list_directory(explorer)->size(), 1u);
    EXPECT_FALSE(platform::exists(windows + "\\Minidump"));
    EXPECT_FALSE(platform::exists(windows + "\\MEMORY.DMP"));
    // Nothing left: the archives routine finds none.
    const DeleteOutcome again = run(&clean_event_log_archives, logs, "system-event-logs");
    EXPECT_EQ(again.result, CleanResult::NotFound);
    EXPECT_EQ(again.skip_reason, SkipReason::AlreadyDeleted);
}

TEST_F(SpecialTargets, OtherPathsAreRefusedUntouched) {
    auto powercfg = testing::install_canned_tool("velmora-powercfg.exe", testing::CannedBehaviour{});
    ASSERT_TRUE(powercfg) << powercfg.error().full_text();
    const auto before = victim_names();
    const std::string downloads = scratch.path("User\\Downloads");
    testing::make_file(downloads + "\\in.zip", "in");
    struct Case {
        Routine routine;
        std::string path;
        const char* rule_id;
    };
    const Case cases[] = {
        {&clean_event_log_archives, victim, "system-event-logs"},
        {&clean_thumbnail_cache, victim, "thumbnail-cache"},
        {&clean_windows_old, victim, "windows-old"},
        {&clean_windows_old, victim, "windows-upgrade-temp"},
        {&clean_memory_dump, victim, "minidump"},
        {&clean_memory_dump, victim + "\\s.txt", "memory-dump"},
        {&clean_recycle_bin, victim, "recycle-bin"},
        {&clean_download_file, victim + "\\s.txt", "download-file"},
        {&clean_download_file, downloads + "\\..\\victim\\s.txt", "download-file"},
        {&clean_download_file, downloads + "\\.\\in.zip", "download-file"},
        {&clean_download_file, downloads + "X\\s.txt", "download-file"},
        {&clean_download_file, downloads, "download-file"},
        {&clean_download_file, downloads + "\\in.zip" + std::string(1, '\0') + "x", "download-file"},
    };
    for (const auto& c : cases) {
        const DeleteOutcome out = run(c.routine, c.path, c.rule_id);
        EXPECT_EQ(out.result, CleanResult::Skipped) << c.rule_id << " " << c.path;
        EXPECT_EQ(out.skip_reason, SkipReason::SystemProtected) << c.rule_id << " " << c.path;
    }
    CleanTarget target{victim + "\\s.txt", 0, "system_cleanup", "hibernation-file"};
    const SafetyGuard guard = SafetyGuard::create();
    const DeleteOutcome hibernation =
        clean_hibernation_file_with(SpecialTargetContext{target, guard, nullptr, false}, *powercfg);
    EXPECT_EQ(hibernation.skip_reason, SkipReason::SystemProtected);
    EXPECT_TRUE(testing::canned_tool_runs(*powercfg).empty());
    EXPECT_EQ(victim_names(), before);
    EXPECT_TRUE(platform::exists(downloads + "\\in.zip"));
}

}  // namespace
}  // namespace velmora::engine
