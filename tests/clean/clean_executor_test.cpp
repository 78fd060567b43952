// The executor on a scratch machine: the rule filter, the rule/path agreement, the process check,
// folder walks with their progress, restart scheduling of files in use and the special-id seam.
#include "engine/clean/clean_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "clean_test_support.h"
#include "engine/clean/checked_walk.h"
#include "engine/clean/special_routines.h"
#include "engine/safety/safety_guard.h"
#include "engine/scan/file_scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/restart_delete.h"
#include "support/clean_fixture.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using testing::make_file;
using testing::ScratchMachine;
using testing::snapshot_of;

// A clock that moves 16 ms every time it is read, so every throttled event passes.
class SteppingClock final : public utils::MonoClock {
public:
    time_point now() const override { return time_point(duration((++ticks_) * 16'000'000)); }

private:
    mutable int64_t ticks_ = 1000;
};

void age_file(const std::string& path, int64_t seconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{now - seconds, 0}).ok()) << path;
}

// A library rule of a category the application-cache scanner reports.
CleanRule rule(std::string id, std::vector<std::string> paths) {
    CleanRule r;
    r.id = std::move(id);
    r.paths = std::move(paths);
    r.category = RuleCategory::AppCache;
    return r;
}

std::string entry_text(const CleanLogEntry& e) {
    std::string out(result_name(e.result));
    if (e.skip_reason) out += "/" + std::string(reason_name(*e.skip_reason));
    return out;
}

struct CleanRun {
    CleanRunOutput output;
    std::vector<testing::RecordedEvent> events;
};

class CleanExecutor : public ::testing::Test {
protected:
    CleanExecutor() {
        testing::set_user_environment(env_);
        testing::make_elevated();
    }

    CleanRun run(const std::vector<CleanTarget>& targets, std::vector<CleanRule> rules = {},
                 bool emergency = false) {
        RuleEngine engine(std::move(rules), "1", "");
        const SafetyGuard guard = SafetyGuard::create();
        auto recorder = std::make_shared<testing::EventRecorder>();
        SteppingClock clock;
        utils::Throttle throttle(recorder, clock);
        CleanRun r;
        r.output = run_clean_targets(targets, engine, guard, recorder, emergency, throttle);
        r.events = recorder->named("clean_progress");
        return r;
    }

    std::string p(std::string_view relative) const { return m_.path(relative); }

    testing::EnvOverride env_;
    ScratchMachine m_;
    testing::FieldLogCapture log_;
};

TEST_F(CleanExecutor, RuleFilterMatchesNamesThenAge) {
    make_file(p("f\\a.log"));
    make_file(p("f\\b.txt"));
    make_file(p("f\\keep.log"));
    make_file(p("f\\new.log"));
    age_file(p("f\\a.log"), 8 * 86400);
    age_file(p("f\\b.txt"), 8 * 86400);
    age_file(p("f\\keep.log"), 8 * 86400);
    age_file(p("f\\new.log"), 6 * 86400);
    CleanRule r = rule("r", {});
    r.file_patterns = std::vector<std::string>{"*.LOG"};
    r.exclude_patterns = std::vector<std::string>{"keep*"};
    r.min_age_days = 7;
    const RuleFileFilter filter = build_rule_file_filter(&r);
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"f\\a.log", true},    {"f\\b.txt", false},   {"f\\keep.log", false},
        {"f\\new.log", false}, {"f\\gone.log", true},  // metadata unreadable: accepted
    };
    for (const auto& c : cases) EXPECT_EQ(rule_file_filter(filter, p(c.name)), c.accepted) << c.name;

    // The name alone is matched, never the folder it sits in.
    CleanRule by_folder = rule("r", {});
    by_folder.file_patterns = std::vector<std::string>{"f*"};
    EXPECT_FALSE(rule_file_filter(build_rule_file_filter(&by_folder), p("f\\a.log")));
    // A pattern that does not compile matches nothing: a lone broken pattern lets nothing go.
    CleanRule broken = rule("r", {});
    broken.file_patterns = std::vector<std::string>{"[a"};
    EXPECT_FALSE(rule_file_filter(build_rule_file_filter(&broken), p("f\\a.log")));
    // Without a rule nothing is filtered.
    EXPECT_TRUE(rule_file_filter(build_rule_file_filter(nullptr), p("f\\b.txt")));
}

// The id decides how a target is cleaned, so it must agree with the path: each refusal leaves the
// target untouched with its own warning.
TEST_F(CleanExecutor, RuleIdAndPathMustAgree) {
    make_file(p("app\\cache\\c.bin"), "cc");
    make_file(p("other\\o.bin"), "oo");
    const uint64_t large = FileScanner::kSizeThreshold + 4;
    testing::make_sized_file(p("big.bin"), large);
    const std::string before = snapshot_of(m_.root());
    CleanRule app = rule("app_cache_rule", {p("app\\cache")});
    const struct {
        CleanTarget target;
        const char* warning;
    } refused[] = {
        {{p("other"), 2, "dir_space", "dir-space-info"}, "分析类条目不参与清理，已跳过"},
        {{p("other"), 2, "migrate_suggestion", "app_cache_rule"}, "分析类条目不参与清理，已跳过"},
        {{p("other"), 2, "deep_system", "pagefile-info"}, "分析类条目不参与清理，已跳过"},
        {{p("other"), 2, "app_cache", "app_cache_rule"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "system_cleanup", "windows-temp"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "large_files", "large-file"}, "清理目标与规则不符，拒绝删除"},
        {{p("big.bin"), large, "large_files", "empty-directory"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "app_cache", "appdata-cache-scan"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "app_cache", "program-cache-scan"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "app_cache", "drive-cache-scan"}, "清理目标与规则不符，拒绝删除"},
        {{p("other"), 2, "x", "no-such-rule"}, "未知的清理规则，拒绝删除"},
        {{p("other"), 2, "x", "Recycle-Bin"}, "未知的清理规则，拒绝删除"},
    };
    std::vector<CleanTarget> targets;
    for (const auto& c : refused) targets.push_back(c.target);
    CleanRun r = run(targets, {app});
    ASSERT_EQ(r.output.entries.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(entry_text(r.output.entries[i]), "skipped/system_protected") << targets[i].rule_id;
    EXPECT_EQ(snapshot_of(m_.root()), before);
    for (const auto& c : refused) {
        bool found = false;
        for (auto& line : log_.with_message(c.warning))
            found =
                found || (line.fields["path"] == c.target.path && line.fields["rule_id"] == c.target.rule_id);
        EXPECT_TRUE(found) << c.target.rule_id << " " << c.warning;
    }

    // The same ids where they belong.
    CleanRun ok = run({{p("app\\cache"), 2, "app_cache", "app_cache_rule"},
                       {p("big.bin"), large, "large_files", "large-file"}},
                      {app});
    EXPECT_EQ(entry_text(ok.output.entries[0]), "success");
    EXPECT_EQ(entry_text(ok.output.entries[1]), "success");
    EXPECT_EQ(ok.output.freed_bytes, 2 + large);
    EXPECT_FALSE(platform::exists(p("big.bin")));
}

// A large-file target is the file the scan measured above the threshold: whatever lies at its
// path now and is not above it (a path rebuilt wrong, a file replaced since) stays.
TEST_F(CleanExecutor, ALargeFileTargetNoLongerLargeStays) {
    const uint64_t threshold = FileScanner::kSizeThreshold;
    const struct {
        const char* name;
        uint64_t size;
        bool deleted;
    } cases[] = {
        {"small.bin", 38, false}, {"exact.bin", threshold, false}, {"over.bin", threshold + 1, true}};
    std::vector<CleanTarget> targets;
    for (const auto& c : cases) {
        testing::make_sized_file(p(c.name), c.size);
        // The size the scan reported does not matter: the file's own size at clean time does.
        targets.push_back({p(c.name), threshold + 100, "large_files", "large-file"});
    }
    CleanRun r = run(targets);
    ASSERT_EQ(r.output.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_text(r.output.entries[i]), c.deleted ? "success" : "skipped/system_protected");
        EXPECT_EQ(platform::exists(p(c.name)), !c.deleted);
        EXPECT_EQ(log_.with_message("文件大小与扫描结果不符，未删除: " + p(c.name)).size(),
                  c.deleted ? 0u : 1u);
    }
    EXPECT_EQ(r.output.freed_bytes, threshold + 1);
}

TEST_F(CleanExecutor, ARunningProcessOfTheRuleKeepsItsTargets) {
    make_file(p("wx\\cache\\a.bin"), "aaa");
    CleanRule r = rule("wx_cache", {p("wx")});
    r.process_lock_check = std::vector<std::string>{"  ", "WeChat.exe", " Weixin "};
    testing::RunningProcess running("WeiXin.exe");
    ASSERT_TRUE(running.started());
    CleanRun locked = run({{p("wx\\cache"), 3, "app_cache", "wx_cache"}}, {r});
    EXPECT_EQ(entry_text(locked.output.entries[0]), "skipped/process_running");
    EXPECT_TRUE(platform::exists(p("wx\\cache\\a.bin")));
    EXPECT_EQ(log_.with_message("规则关联进程正在运行，跳过清理目标").size(), 1u);
}

// A folder none of whose files went because the guard refuses each of them is protected, not in
// use.
TEST_F(CleanExecutor, AFolderTheGuardKeepsWholeIsProtectedNotInUse) {
    make_file(p("plugins\\a.dll"), "aa");
    make_file(p("plugins\\sub\\History"), "hh");
    CleanRule r = rule("plugin_rule", {p("plugins")});
    const std::string before = snapshot_of(m_.root());
    CleanRun res = run({{p("plugins"), 4, "app_cache", "plugin_rule"}}, {r});
    EXPECT_EQ(entry_text(res.output.entries[0]), "skipped/system_protected");
    EXPECT_EQ(snapshot_of(m_.root()), before);
}

// A folder target is walked file by file under the rule's filter; kept files keep the folder;
// a file held open is registered for deletion at restart, never the folder itself.
// Files in use are registered for the restart only in the system's own places (here a folder of
// the test's own in the Windows folder's Prefetch), and only when the system owns them: under Wine
// every file belongs to the prefix's user, so there the busy file stays unregistered.
TEST_F(CleanExecutor, FolderTargetsAreWalkedFilteredAndInUseFilesScheduled) {
    testing::WindowsFolderScratch prefetch("Prefetch");
    const auto w = [&](std::string_view relative) { return prefetch.path(relative); };
    make_file(w("a.log"), "aaaa");
    make_file(w("sub\\b.log"), "bb");
    make_file(w("keep.txt"), "k");
    make_file(w("busy.log"), "busyy");
    make_file(w("deep\\only.log"), "o");
    const bool system_owned = testing::set_owner(w("busy.log"), "S-1-5-18");
    CleanRule r = rule("log_rule", {prefetch.root()});
    r.file_patterns = std::vector<std::string>{"*.log"};
    CleanRun res;
    {
        testing::HeldOpen held(w("busy.log"));
        res =
            run({{prefetch.root(), 99, "log_files", "log_rule"}, {w("keep.txt"), 1, "log_files", "log_rule"}},
                {r});
    }
    ASSERT_EQ(res.output.entries.size(), 2u);
    EXPECT_EQ(entry_text(res.output.entries[0]), "success");
    // Bytes deleted plus the in-use file's bytes when it was scheduled.
    const uint64_t busy_bytes = system_owned ? 5u : 0u;
    EXPECT_EQ(res.output.freed_bytes, 4u + 2u + 1u + busy_bytes);
    EXPECT_EQ(res.output.restart_bytes, busy_bytes);
    // A single file the patterns do not take: kept, not scheduled, and no failure.
    EXPECT_EQ(entry_text(res.output.entries[1]), "success");
    EXPECT_TRUE(platform::exists(w("keep.txt")));
    EXPECT_TRUE(platform::exists(w("busy.log")));
    EXPECT_FALSE(platform::exists(w("sub")));
    EXPECT_FALSE(platform::exists(w("deep")));
    auto pending = platform::pending_restart_operations();
    ASSERT_TRUE(pending.ok());
    const bool busy_pending =
        std::find(pending->begin(), pending->end(), "\\??\\" + w("busy.log")) != pending->end();
    EXPECT_EQ(busy_pending, system_owned);
    for (const auto& s : *pending)
        EXPECT_NE(s, "\\??\\" + prefetch.root()) << "a folder is never scheduled whole";

    // Progress inside the walk keeps the target's starting percentage while the bytes grow.
    ASSERT_GE(res.events.size(), 3u);
    EXPECT_EQ(res.events[0].payload.at("current_item"), prefetch.root());
    uint64_t last = 0;
    for (const auto& e : res.events) {
        if (e.payload.at("current_item") != prefetch.root()) continue;
        EXPECT_EQ(e.payload.at("percent").get<double>(), 0.0);
        EXPECT_GE(e.payload.at("freed_bytes").get<uint64_t>(), last);
        last = e.payload.at("freed_bytes").get<uint64_t>();
    }
    EXPECT_EQ(last, 7u + busy_bytes);
    EXPECT_EQ(res.events.back().payload.at("percent").get<double>(), 100.0);
}

// A reboot_pending rule registers a folder's files one by one and a file target whole, each only
// when the system owns it (stand-in: files belong to Administrators unless it says otherwise).
TEST_F(CleanExecutor, RebootPendingRulesScheduleFileByFile) {
    testing::WindowsFolderScratch prefetch("Prefetch");
    const auto w = [&](std::string_view relative) { return prefetch.path(relative); };
    make_file(w("rp\\a.tmp"), "aa");
    make_file(w("rp\\s\\b.tmp"), "b");
    make_file(w("one.tmp"), "123");
    if (!testing::set_owner(w("rp\\s\\b.tmp"), "S-1-5-32-544"))
        GTEST_SKIP() << "every file of this lane belongs to its user";
    CleanRule r = rule("rp_rule", {w("rp"), w("one.tmp")});
    r.delete_mode = "reboot_pending";
    CleanRun res = run({{w("rp"), 10, "c", "rp_rule"}, {w("one.tmp"), 3, "c", "rp_rule"}}, {r});
    EXPECT_EQ(entry_text(res.output.entries[0]), "success");
    EXPECT_EQ(entry_text(res.output.entries[1]), "success");
    EXPECT_EQ(res.output.freed_bytes, 3u + 3u);  // the folder's files, then the file target's size
    EXPECT_TRUE(platform::exists(w("rp\\a.tmp")));
    EXPECT_TRUE(platform::exists(w("one.tmp")));
    auto pending = platform::pending_restart_operations();
    ASSERT_TRUE(pending.ok());
    for (const char* name : {"rp\\a.tmp", "rp\\s\\b.tmp", "one.tmp"})
        EXPECT_NE(std::find(pending->begin(), pending->end(), "\\??\\" + w(name)), pending->end()) << name;
    for (const auto& s : *pending) EXPECT_NE(s, "\\??\\" + w("rp"));
}

TEST_F(CleanExecutor, EmptyFolderAndGoneTargetsAndRecycleMode) {
    ASSERT_TRUE(platform::create_directories(p("empty")).ok());
    make_file(p("rc\\x.bin"), "xy");
    CleanRule recycle = rule("rc_rule", {p("rc")});
    recycle.delete_mode = "recycle";
    CleanRun res = run({{p("empty"), 0, "large_files", "empty-directory"},
                        {p("gone.bin"), 7, "large_files", "large-file"},
                        {p("rc"), 2, "c", "rc_rule"}},
                       {recycle}, /*emergency=*/true);
    EXPECT_EQ(entry_text(res.output.entries[0]), "success");
    EXPECT_EQ(entry_text(res.output.entries[1]), "not_found/already_deleted");
    EXPECT_EQ(entry_text(res.output.entries[2]), "success");
    EXPECT_EQ(res.output.items_count, 3u);
    EXPECT_TRUE(res.output.skipped.empty());
    EXPECT_FALSE(platform::exists(p("empty")));
    EXPECT_FALSE(platform::exists(p("rc")));
    EXPECT_EQ(log_.with_message("紧急模式：recycle 模式按永久删除执行（C 盘剩余空间不足 2GB）").size(), 1u);
}

// Until its routine exists a special id is skipped untouched, whatever its path names.
TEST_F(CleanExecutor, SpecialIdsWithoutARoutineTouchNothing) {
    const SpecialRoutineEntry* missing = nullptr;
    for (const auto& e : special_routine_table())
        if (!e.routine && !e.prefix) missing = &e;
    if (!missing) GTEST_SKIP() << "every special routine is there";
    make_file(p("victim\\v.txt"), "v");
    const std::string before = snapshot_of(m_.root());
    CleanRun res = run({{p("victim"), 1, "system_cleanup", std::string(missing->id)}});
    EXPECT_EQ(entry_text(res.output.entries[0]), "skipped/unknown");
    EXPECT_EQ(snapshot_of(m_.root()), before);
    auto warned = log_.with_message("专用清理例程尚未提供，已跳过该目标");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].fields["rule_id"], missing->id);
}

// A subfolder swapped for a link after its parent was listed leads nowhere: the victim the link
// points at keeps every byte, the rest of the target is cleaned.
TEST(CleanExecutorWalk, ASubfolderSwappedForALinkMidWalkIsNotFollowed) {
    ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env);
    make_file(m.path("t\\a.tmp"), "aa");
    make_file(m.path("t\\sub\\s.tmp"), "s");
    make_file(m.path("victim\\v.txt"), "victim");
    if (!testing::make_link(m.path("probe"), m.path("victim"))) GTEST_SKIP() << "this lane cannot make links";
    const std::string victim = snapshot_of(m.path("victim"));
    bool swapped = false;
    set_walk_listed_hook_for_tests([&](const std::string& folder) {
        if (!swapped && folder == m.path("t"))
            swapped = testing::swap_for_link(m.path("t\\sub"), m.path("victim"));
    });
    RuleEngine engine({rule("t_rule", {m.path("t")})}, "1", "");
    const SafetyGuard guard = SafetyGuard::create();
    auto recorder = std::make_shared<testing::EventRecorder>();
    utils::Throttle throttle(recorder);
    CleanRunOutput out =
        run_clean_targets({{m.path("t"), 3, "c", "t_rule"}}, engine, guard, recorder, false, throttle);
    set_walk_listed_hook_for_tests(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(snapshot_of(m.path("victim")), victim);
    EXPECT_EQ(entry_text(out.entries[0]), "success");
    EXPECT_EQ(out.freed_bytes, 2u);
    EXPECT_FALSE(platform::exists(m.path("t\\a.tmp")));
}

TEST(SpecialRoutineTable, DispatchesTheFifteenIdsAndTheRegistryPrefixExactly) {
    for (const char* id :
         {"recycle-bin", "hibernation-file", "system-event-logs", "thumbnail-cache", "windows-old",
          "windows-upgrade-temp", "memory-dump", "minidump", "winsxs-component-store", "vss-delete-old",
          "windows-update-download", "delivery-optimization", "vss-resize-quota", "orphan-profile",
          "download-file", "registry", "registry_invalid_uninstall"}) {
        const SpecialRoutineEntry* e = find_special_routine(id);
        ASSERT_NE(e, nullptr) << id;
        // The admission test, which the scan shares, knows the same ids.
        EXPECT_TRUE(is_special_rule_id(id)) << id;
    }
    for (const char* id : {"Recycle-Bin", "recycle-bin ", "user-temp", "xregistry", "", "large-file"}) {
        EXPECT_EQ(find_special_routine(id), nullptr) << id;
        EXPECT_FALSE(is_special_rule_id(id)) << id;
    }
    for (const auto& entry : special_routine_table()) EXPECT_TRUE(is_special_rule_id(entry.id)) << entry.id;
}

}  // namespace
}  // namespace velmora::engine
