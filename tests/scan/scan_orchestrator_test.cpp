#include "engine/scan/scan_orchestrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "engine/rules/rule_engine.h"
#include "engine/safety/left_out_log.h"
#include "platform/volume_index.h"
#include "support/event_recorder.h"
#include "utils/fatal.h"
#include "utils/size_text.h"

namespace velmora::engine {
namespace {

// A scanner whose behaviour the test chooses.
class FakeScanner final : public Scanner {
public:
    enum class Mode { Ok, Error, Fatal, OffersARefusedItem, LeavesOutMany };
    FakeScanner(std::string id, Mode mode = Mode::Ok, uint64_t size = 10)
        : id_(std::move(id)), mode_(mode), size_(size) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override {
        if (mode_ == Mode::Error) return Error("disk unreadable");
        if (mode_ == Mode::Fatal) fatal("scanner blew up");
        (void)progress.send(ScanProgressEvent{id_, context.session_id, 100.0, "x", 1, size_, "p", true});
        ScanCategory c;
        c.id = id_ == "dir_space" ? "dir_space" : "cat_" + id_;
        c.name = id_;
        c.risk_level = "safe";
        std::string desc = index_ ? "index:" + std::to_string(index_->records.size()) : "index:none";
        // An id with a routine of its own: offered as the scanner reports it.
        c.items.push_back(ScanItem{"C:\\" + id_, size_, "safe", "recycle-bin", desc, std::nullopt, false});
        c.total_bytes = size_;
        if (mode_ == Mode::LeavesOutMany) {
            // Three items left out by the scanner itself, as the downloads scanner does, then 199
            // that the clean would refuse.
            for (int i = 0; i < 3; ++i)
                context.left_out->record("C:\\Users\\u\\Downloads\\f" + std::to_string(i), "download-file",
                                         "guarded");
            for (int i = 0; i < 199; ++i)
                c.items.push_back(ScanItem{"C:\\Windows\\Fonts\\f" + std::to_string(i) + ".ttc", 7, "medium",
                                           "large-file", "", std::nullopt, false});
        }
        if (mode_ == Mode::OffersARefusedItem) {
            // A large file where the file scanner never looks: the clean would refuse it.
            c.items.push_back(ScanItem{"C:\\Windows\\Fonts\\simsun.ttc", 7, "medium", "large-file", "",
                                       std::nullopt, false});
            c.total_bytes += 7;
        }
        return c;
    }
    std::string_view id() const override { return id_; }
    void set_volume_index(VolumeIndexRef index) override { index_ = std::move(index); }

private:
    std::string id_;
    Mode mode_;
    uint64_t size_;
    VolumeIndexRef index_;
};

struct Fixture {
    std::shared_ptr<testing::EventRecorder> app = std::make_shared<testing::EventRecorder>();
    Executor pool{"test-blocking", 64};
    std::atomic<int> builds{0};
    std::atomic<int> activations{0};
    std::vector<IndexBuildOutcome> build_outcomes;  // one per build call, in order
    Status activation_outcome = ok_status();
    std::vector<std::pair<std::string, FakeScanner::Mode>> scanners;
    std::map<std::string, uint64_t> sizes;  // a scanner's bytes; 10 when not named

    SessionDeps deps() {
        SessionDeps d;
        d.app = app;
        d.blocking = &pool;
        d.build_index = [this](const std::string& drive, const CancelFlag&) {
            EXPECT_EQ(drive, "C:");
            int n = builds.fetch_add(1);
            return n < static_cast<int>(build_outcomes.size())
                       ? build_outcomes[n]
                       : IndexBuildOutcome(IndexBuildFailure{false, "no more"});
        };
        d.activate_usn = [this](const CancelFlag&) {
            activations.fetch_add(1);
            return activation_outcome;
        };
        d.select = [this](const ScanConfig&, const SessionDeps&) {
            ScannerList list;
            for (auto& [id, mode] : scanners)
                list.push_back(std::make_unique<FakeScanner>(id, mode, sizes.count(id) ? sizes.at(id) : 10));
            return list;
        };
        return d;
    }

    ScanResult run(CancelFlag cancel = make_cancel_flag()) {
        auto result = run_scan_session(ScanConfig{}, cancel, deps());
        EXPECT_TRUE(result.ok());
        return std::move(result).value();
    }
};

BuiltIndex index_of(size_t records) {
    auto index = std::make_shared<platform::VolumeIndex>();
    index->records.resize(records);
    return BuiltIndex{index, records, false};
}

std::map<std::string, std::string> descriptions(const ScanResult& r) {
    std::map<std::string, std::string> out;
    for (const auto& c : r.categories) out[c.name] = c.items.empty() ? "" : c.items[0].description;
    return out;
}

TEST(ScannerSelection, RowsByDriveFilterAndSwitches) {
    struct Case {
        const char* name;
        const char* drive;
        std::vector<std::string> filter;
        bool large_files;
        bool migration;
        std::vector<std::string> ids;
        bool prebuild;
    };
    const std::vector<Case> cases = {
        {"system drive, everything",
         "C:",
         {},
         true,
         true,
         {"system", "file", "deep_system", "duplicate", "vss", "download", "dir_space", "migrate"},
         true},
        {"lower-case system drive",
         "c:",
         {},
         true,
         true,
         {"system", "file", "deep_system", "duplicate", "vss", "download", "dir_space", "migrate"},
         true},
        {"other drive", "D:", {}, true, true, {"system", "file"}, true},
        {"large files off",
         "C:",
         {},
         false,
         true,
         {"system", "deep_system", "duplicate", "vss", "download", "dir_space", "migrate"},
         true},
        {"migration off",
         "C:",
         {},
         true,
         false,
         {"system", "file", "deep_system", "duplicate", "vss", "download", "dir_space"},
         true},
        {"filter names both analyses",
         "C:",
         {"migrate_suggestion", "dir_space"},
         true,
         true,
         {"system", "dir_space", "migrate"},
         false},
        {"filter names migration, switched off",
         "C:",
         {"migrate_suggestion"},
         true,
         false,
         {"system"},
         false},
        {"filter names downloads", "C:", {"downloads"}, true, true, {"system", "download"}, false},
        {"filter names duplicates", "C:", {"duplicate_files"}, true, true, {"system", "duplicate"}, true},
        {"duplicates on another drive", "D:", {"duplicate_files"}, true, true, {"system"}, false},
        {"downloads on another drive", "D:", {"downloads"}, true, true, {"system"}, false},
        {"filter names large_files", "C:", {"large_files"}, true, true, {"system", "file"}, true},
        {"filter names another category", "C:", {"app_cache"}, true, true, {"system"}, false},
        {"filter names the system tools",
         "C:",
         {"vss_shadows", "deep_system"},
         true,
         true,
         {"system", "deep_system", "vss"},
         false},
        {"system tools on another drive",
         "D:",
         {"vss_shadows", "deep_system"},
         true,
         true,
         {"system"},
         false},
    };
    SessionDeps deps;
    for (const auto& c : cases) {
        ScanConfig config;
        config.target_drive = c.drive;
        config.category_filter = c.filter;
        config.include_large_files = c.large_files;
        config.include_migration = c.migration;
        auto list = select_scanners(config, deps);
        std::vector<std::string> ids;
        for (const auto& s : list) ids.emplace_back(s->id());
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(index_prebuild_wanted(config, list), c.prebuild) << c.name;
    }
}

TEST(ScannerSelection, TheAppAndRegistryRows) {
    SessionDeps deps;
    deps.rules = std::make_shared<const RuleEngine>(std::vector<CleanRule>{}, "1", "now");
    struct Case {
        std::string drive;
        std::vector<std::string> filter;
        bool app;
        bool registry;
    };
    const std::vector<Case> cases = {
        {"C:", {}, true, true},
        {"c:", {"registry"}, false, true},
        {"C:", {"uninstall_residue"}, false, true},
        {"C:", {"app_cache"}, true, false},
        {"C:", {"browser_cache"}, true, false},
        {"C:", {"dev_cache"}, false, false},
        {"D:", {}, true, false},
        {"D:", {"registry"}, false, false},
    };
    for (const auto& c : cases) {
        ScanConfig config;
        config.target_drive = c.drive;
        config.category_filter = c.filter;
        auto list = select_scanners(config, deps);
        bool app = false, registry = false;
        for (const auto& s : list) {
            app = app || s->id() == "app";
            registry = registry || s->id() == "registry";
        }
        EXPECT_EQ(app, c.app) << c.drive << " " << c.filter.size();
        EXPECT_EQ(registry, c.registry) << c.drive << " " << c.filter.size();
        // Off C: the app scanner wants the index built first.
        if (c.drive == "D:" && c.app) EXPECT_TRUE(index_prebuild_wanted(config, list));
    }
}

TEST(ScannerSelection, PrebuildAndWaitingTables) {
    auto list_of = [](std::vector<std::string> ids) {
        ScannerList list;
        for (auto& id : ids) list.push_back(std::make_unique<FakeScanner>(id));
        return list;
    };
    ScanConfig c;
    ScanConfig d;
    d.target_drive = "d:";
    EXPECT_TRUE(index_prebuild_wanted(c, list_of({"system", "file"})));
    EXPECT_TRUE(index_prebuild_wanted(c, list_of({"system", "duplicate"})));
    EXPECT_FALSE(index_prebuild_wanted(c, list_of({"system", "app", "download"})));
    EXPECT_TRUE(index_prebuild_wanted(d, list_of({"system", "app"})));
    for (const char* id : {"file", "app", "system", "dir_space", "duplicate"})
        EXPECT_TRUE(waits_for_index(id)) << id;
    for (const char* id : {"registry", "deep_system", "vss", "download", "migrate"})
        EXPECT_FALSE(waits_for_index(id)) << id;
}

// An item the clean would refuse is not offered, and the category's total leaves it out.
TEST(ScanSession, OffersOnlyWhatTheCleanTakes) {
    testing::LogRecorder log;
    Fixture f;
    f.scanners = {{"file", FakeScanner::Mode::OffersARefusedItem}};
    ScanResult r = f.run();
    ASSERT_EQ(r.categories.size(), 1u);
    ASSERT_EQ(r.categories[0].items.size(), 1u);
    EXPECT_EQ(r.categories[0].items[0].rule_id, "recycle-bin");
    EXPECT_EQ(r.categories[0].total_bytes, 10u);
    EXPECT_EQ(r.total_bytes, 10u);
    EXPECT_TRUE(log.contains("（未列出 1 项）"));
    EXPECT_TRUE(log.contains(log::Level::Info,
                             "扫描项不符合清理条件，未列出 path=C:\\Windows\\Fonts\\simsun.ttc "
                             "rule_id=large-file reason="));
    EXPECT_FALSE(log.contains("原因未逐条记录"));
}

// Each item left out is written with its reason, up to 200 a scan; the rest are counted once.
TEST(ScanSession, WritesWhyItemsAreLeftOutUpToABound) {
    testing::LogRecorder log;
    Fixture f;
    f.scanners = {{"file", FakeScanner::Mode::LeavesOutMany}};
    ScanResult r = f.run();
    ASSERT_EQ(r.categories.size(), 1u);
    EXPECT_EQ(r.categories[0].items.size(), 1u);
    std::vector<std::string> reasons;
    for (const auto& line : log.lines())
        if (line.message.starts_with("扫描项不符合清理条件，未列出")) {
            EXPECT_EQ(line.level, log::Level::Info);
            reasons.push_back(line.message);
        }
    ASSERT_EQ(reasons.size(), 200u);
    EXPECT_EQ(
        reasons[0],
        "扫描项不符合清理条件，未列出 path=C:\\Users\\u\\Downloads\\f0 rule_id=download-file reason=guarded");
    EXPECT_TRUE(reasons[3].starts_with(
        "扫描项不符合清理条件，未列出 path=C:\\Windows\\Fonts\\f0.ttc rule_id=large-file"));
    EXPECT_TRUE(log.contains(log::Level::Info, "另有 2 项未列出，原因未逐条记录"));
}

TEST(ScanSession, RunsEveryScannerMergesAndReports) {
    testing::LogRecorder log;
    Fixture f;
    f.scanners = {{"system", FakeScanner::Mode::Ok},
                  {"registry", FakeScanner::Mode::Ok},
                  {"vss", FakeScanner::Mode::Error},
                  {"download", FakeScanner::Mode::Fatal},
                  {"dir_space", FakeScanner::Mode::Ok}};
    ScanResult r = f.run();
    std::vector<std::string> names;
    for (const auto& c : r.categories) names.push_back(c.name);
    // Started-at-once scanners join first, then the waiting ones; the failed ones are missing.
    EXPECT_EQ(names, (std::vector<std::string>{"registry", "system", "dir_space"}));
    EXPECT_EQ(r.total_bytes, 30u);
    EXPECT_EQ(r.total_items, 3u);
    EXPECT_FALSE(r.was_cancelled);
    EXPECT_EQ(r.session_id.size(), 36u);
    EXPECT_EQ(f.builds.load(), 0);
    EXPECT_EQ(descriptions(r)["system"], "index:none");
    EXPECT_TRUE(log.contains(log::Level::Error,
                             "ScanOrchestrator: scanner 'vss' returned error error=disk unreadable"));
    EXPECT_TRUE(log.contains(log::Level::Error,
                             "ScanOrchestrator: scanner 'download' thread panicked error=scanner blew up"));
    EXPECT_TRUE(
        log.contains("ScanOrchestrator: 5 scanners selected for execution (drive=C:, is_system=true)"));
    EXPECT_TRUE(log.contains("，USN预枚举 未启用"));

    auto progress = f.app->named("scan_progress");
    ASSERT_GE(progress.size(), 2u);
    const Json& last = progress.back().payload;
    EXPECT_EQ(last["phase"], "扫描完成");
    EXPECT_EQ(last["percent"], 100.0);
    EXPECT_EQ(last["found_bytes"], 20);  // the analysis-only category is left out
    EXPECT_EQ(last["scanned_items"], 3);
    EXPECT_EQ(last["session_id"], r.session_id);
}

TEST(ScanSession, TotalsSaturateInsteadOfWrapping) {
    // A tool's "99999999999999999999 GB" is read as the largest size there is.
    const uint64_t huge =
        utils::parse_size_bytes("Used Shadow Copy Storage space: 99999999999999999999 GB").value();
    ASSERT_EQ(huge, UINT64_MAX);
    struct Case {
        uint64_t vss, system, total, found;
    };
    const Case cases[] = {
        {huge, 36'171'379'556ull, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX - 5, 5, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX - 6, 5, UINT64_MAX - 1, UINT64_MAX - 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.scanners = {{"vss", FakeScanner::Mode::Ok}, {"system", FakeScanner::Mode::Ok}};
        f.sizes = {{"vss", c.vss}, {"system", c.system}};
        ScanResult r = f.run();
        EXPECT_EQ(r.total_bytes, c.total) << c.vss;
        EXPECT_EQ(f.app->named("scan_progress").back().payload["found_bytes"], c.found) << c.vss;
    }
}

TEST(ScanSession, IndexRoads) {
    struct Case {
        const char* name;
        std::vector<IndexBuildOutcome> builds;
        Status activation;
        int want_builds;
        int want_activations;
        const char* want_index;
        const char* want_log;
    };
    const Case cases[] = {
        {"built at once",
         {index_of(7)},
         ok_status(),
         1,
         0,
         "index:7",
         "[PERF] 全卷索引预构建完成：7 条记录（file_sizes=false）"},
        {"other failure",
         {IndexBuildFailure{false, "卷打开失败"}},
         ok_status(),
         1,
         0,
         "index:none",
         "ScanOrchestrator: volume index build failed. Scanners will fall back. error=卷打开失败"},
        {"no journal, activation, retry",
         {IndexBuildFailure{true, "no journal"}, index_of(3)},
         ok_status(),
         2,
         1,
         "index:3",
         "ScanOrchestrator: index build retry completed, 3 records in "},
        {"no journal, activation fails",
         {IndexBuildFailure{true, "no journal"}},
         Error("用户取消"),
         1,
         1,
         "index:none",
         "ScanOrchestrator: elevated USN activation failed. Scanners will fall back. error=用户取消"},
        {"no journal, retry fails",
         {IndexBuildFailure{true, "no journal"}, IndexBuildFailure{true, "still none"}},
         ok_status(),
         2,
         1,
         "index:none",
         "ScanOrchestrator: index build retry failed. Scanners will fall back. error=still none"},
    };
    for (const auto& c : cases) {
        testing::LogRecorder log;
        Fixture f;
        f.scanners = {{"system", FakeScanner::Mode::Ok},
                      {"file", FakeScanner::Mode::Ok},
                      {"registry", FakeScanner::Mode::Ok}};
        f.build_outcomes = c.builds;
        f.activation_outcome = c.activation;
        ScanResult r = f.run();
        EXPECT_EQ(f.builds.load(), c.want_builds) << c.name;
        EXPECT_EQ(f.activations.load(), c.want_activations) << c.name;
        auto d = descriptions(r);
        EXPECT_EQ(d["system"], c.want_index) << c.name;
        EXPECT_EQ(d["file"], c.want_index) << c.name;
        EXPECT_EQ(d["registry"], "index:none") << c.name;
        EXPECT_TRUE(log.contains(c.want_log)) << c.name;
        auto first = f.app->named("scan_progress").front().payload;
        EXPECT_EQ(first["phase"], "正在建立全卷索引（USN 快路径）...") << c.name;
        EXPECT_EQ(first["current_path"], "C:\\") << c.name;
        EXPECT_EQ(first["percent"], 1.0) << c.name;
    }
}

TEST(ScanSession, CancelledBeforeTheScannersStart) {
    testing::LogRecorder log;
    Fixture f;
    f.scanners = {{"system", FakeScanner::Mode::Ok},
                  {"file", FakeScanner::Mode::Ok},
                  {"dir_space", FakeScanner::Mode::Ok}};
    f.build_outcomes = {IndexBuildFailure{true, "no journal"}};
    auto cancel = make_cancel_flag();
    cancel->store(true);
    ScanResult r = f.run(cancel);
    EXPECT_TRUE(r.was_cancelled);
    // Each skipped scanner returns an empty "safe" category named after it; only the
    // analysis-only one survives the merge.
    ASSERT_EQ(r.categories.size(), 1u);
    EXPECT_EQ(r.categories[0].id, "dir_space");
    EXPECT_EQ(r.categories[0].name, "dir_space");
    EXPECT_EQ(r.categories[0].icon, "dir_space");
    EXPECT_TRUE(r.categories[0].items.empty());
    EXPECT_EQ(f.activations.load(), 0);  // no elevation prompt for a cancelled scan
    EXPECT_TRUE(log.contains("ScanOrchestrator: scanner 'system' skipped due to pre-start cancellation"));
    EXPECT_TRUE(log.contains(" (已取消)"));
    EXPECT_EQ(f.app->named("scan_progress").back().payload["phase"], "扫描已取消");
}

// The index build gets the scan's cancel flag: a cancel that comes while it runs ends it, and
// the session answers.
TEST(ScanSession, ACancelDuringTheIndexBuildReachesTheBuilder) {
    Fixture f;
    f.scanners = {{"system", FakeScanner::Mode::Ok}, {"file", FakeScanner::Mode::Ok}};
    auto cancel = make_cancel_flag();
    std::atomic<bool> building{false}, saw_cancel{false};
    SessionDeps deps = f.deps();
    deps.build_index = [&](const std::string&, const CancelFlag& flag) -> IndexBuildOutcome {
        building = true;
        // A build that would run for a minute unless it is cancelled.
        for (int i = 0; i < 6000 && !flag->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        saw_cancel = flag->load();
        return IndexBuildFailure{false, "卷索引构建已取消"};
    };
    std::thread canceller([&] {
        while (!building) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel->store(true);
    });
    auto result = run_scan_session(ScanConfig{}, cancel, deps);
    canceller.join();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(saw_cancel);
    EXPECT_TRUE(result->was_cancelled);
    EXPECT_EQ(f.activations.load(), 0);
}

TEST(ScanSession, AFailingFinalEmitIsLoggedAndTheScanGoesOn) {
    testing::LogRecorder log;
    Fixture f;
    f.scanners = {{"system", FakeScanner::Mode::Ok}};
    f.app->fail_emits(true);
    ScanResult r = f.run();
    EXPECT_EQ(r.categories.size(), 1u);
    EXPECT_TRUE(log.contains(log::Level::Warn,
                             "ScanOrchestrator: failed to emit final progress event error=window is gone"));
}

TEST(RunScannerTask, SkipsWhenCancelledAndReleasesItsSender) {
    auto [tx, rx] = make_channel<ScanProgressEvent>();
    FakeScanner scanner("app");
    ScanContext ctx{ScanConfig{}, make_cancel_flag(), "sid"};
    ctx.cancel->store(true);
    auto skipped = run_scanner_task(tx, ctx, "app", scanner);
    ASSERT_TRUE(skipped.ok());
    EXPECT_EQ(skipped->id, "app");
    EXPECT_EQ(skipped->risk_level, "safe");
    EXPECT_TRUE(skipped->items.empty());
    EXPECT_EQ(skipped->description, "");
    tx.release();
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(0)).status, RecvStatus::Closed);
}

}  // namespace
}  // namespace velmora::engine

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace velmora::engine {
namespace {

// A stand-in for the program's "--activate-usn" mode: a script that exits with a code or waits.
std::string activation_script(const std::string& body) {
    static int n = 0;
    std::string path =
        ::testing::TempDir() + "velmora-activate-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ActivationChild, ExitCodesAndTheBoundedWait) {
    auto cancel = make_cancel_flag();
    EXPECT_TRUE(run_activation_child(activation_script("[ \"$1\" = --activate-usn ] || exit 9"), cancel,
                                     std::chrono::seconds(60))
                    .ok());
    auto failed = run_activation_child(activation_script("exit 1"), cancel, std::chrono::seconds(60));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full_text(), "USN Journal 激活子进程退出码非零: 1");

    auto missing = run_activation_child("/nonexistent/velmora", cancel, std::chrono::seconds(60));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "启动 USN Journal 激活子进程失败（未获得管理员权限时可能是用户取消了 UAC 确认）");
    // The system's reason stays in the chain.
    EXPECT_EQ(missing.error().code(), ENOENT);
    EXPECT_EQ(missing.error().chain().size(), 2u);

    // A child that never ends: the wait gives up at its limit...
    const std::string forever = activation_script("exec sleep 3");
    auto timed_out = run_activation_child(forever, cancel, std::chrono::milliseconds(1));
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error().full_text().rfind("等待 USN Journal 激活子进程超时", 0), 0u);
    // ...or when the scan is cancelled.
    std::thread canceller([&] { cancel->store(true); });
    auto cancelled = run_activation_child(forever, cancel, std::chrono::seconds(60));
    canceller.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().full_text(), "扫描已取消，不再等待 USN Journal 激活子进程");
}

}  // namespace
}  // namespace velmora::engine
#endif
