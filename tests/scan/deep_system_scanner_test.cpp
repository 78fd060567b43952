/*
 * Exercises the component store analysis end to end: a canned tool plays back DISM transcripts,
 * and each test checks what reaches the cache file, the log and the event recorder. The base
 * fixture supplies a fixed clock, a private app-data folder and the tool path, and most tests pass
 * these settings straight to the analysis. The derived fixture installs the same settings
 * globally, because the scanner starts the analysis in the background. A test must therefore
 * install its tool and prepare the cache before the call, and wait for background work before it
 * looks at the results of a scan.
 */
#include "engine/scan/deep_system_scanner.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/scan/dism_cache.h"
#include "engine/scan/polled_tool.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/event_recorder.h"

namespace velmora::engine {
namespace {

// The analysis reads this value through now_secs, so cache ages are exact to the second and the
// timestamp it stores can be compared literally.
constexpr uint64_t kNow = 1'800'000'000;
// 3.32 GB + 315.46 MB of the English transcript.
constexpr uint64_t kEnglishReclaimable = 3564822856ull + 330783785ull;

// A machine with a DISM stand-in (not under the name Dism.exe: Wine runs its own whatever file
// is there), the app-data folder in it, and the analysis settings pointing at both.
class ComponentStoreAnalysis : public ::testing::Test {
protected:
    // The variable is saved before it is overwritten, and a leftover cache is deleted so that each
    // test starts without one. No tool is installed here; a test that needs one calls
    // install_dism.
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA"}) {
            auto v = platform::env_var(name);
            // nullopt records that the variable was not set at all, which TearDown must undo by
            // unsetting it rather than by setting an empty value.
            saved_[name] = v ? std::optional<std::string>(*v) : std::nullopt;
        }
        auto dir = platform::system_directory();
        ASSERT_TRUE(dir);
        local_ = "C:\\velmora-test-local";
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_));
        // Has to match the path the analysis derives from LOCALAPPDATA, since the tests plant and
        // inspect the cache through it.
        cache_ = local_ + "\\Velmora\\dism_cache.json";
        (void)platform::remove_file(cache_);
        // The file name must stay the same as the one passed to install_canned_tool, or the
        // analysis would fail to start the program.
        settings_.dism_program = *dir + "\\dism-standin.exe";
        settings_.dism_analysis_timeout = std::chrono::seconds(30);
        settings_.poll = std::chrono::milliseconds(20);
        settings_.now_secs = [] { return kNow; };
    }
    void TearDown() override {
        (void)platform::remove_file(cache_);
        for (auto& [name, value] : saved_)
            (void)(value ? platform::set_env_var(name, *value) : platform::unset_env_var(name));
    }

    // Answers the one expected command line with the fixture text, the given exit code and an
    // optional delay. The returned path is the key for looking up recorded runs; it is empty if
    // installation failed. EXPECT is used because the ASSERT macros cannot be used in a function
    // that returns a value.
    std::string install_dism(const char* fixture, int exit_code = 0, long sleep_ms = 0) {
        auto bytes = testing::tool_fixture(fixture);
        EXPECT_TRUE(bytes) << fixture;
        testing::CannedBehaviour b;
        // Differs from the default exit code of the listed case, so a command line other than the
        // expected one does not pass for a successful analysis.
        b.exit_code = 1;
        b.cases = {{"/Online /Cleanup-Image /AnalyzeComponentStore",
                    bytes ? *bytes : "",
                    "",
                    exit_code,
                    sleep_ms,
                    0,
                    {{"record_priority", ""}}}};
        auto tool = testing::install_canned_tool("dism-standin.exe", b);
        EXPECT_TRUE(tool) << tool.error().full_text();
        return tool ? *tool : std::string();
    }

    // Writes the text as given, without going through the serializer, so tests can plant
    // malformed, padded or array-form caches.
    void write_cache(const std::string& text) {
        ASSERT_TRUE(platform::create_directories(local_ + "\\Velmora"));
        ASSERT_TRUE(platform::write_file(cache_, text));
    }

    testing::ToolMachine machine_;
    std::map<std::string, std::optional<std::string>> saved_;
    std::string local_, cache_;
    SystemToolSettings settings_;
};

// Needs no fixture, because parser and serializer work on text alone. Key order and unknown keys
// do not matter, while a missing, negative or quoted number rejects the whole cache instead of
// reading as 0.
TEST(DismCache, ReadsTheObjectAndTheArrayForm) {
    struct Case {
        const char* text;
        // Holds the byte count first and the timestamp second, the same order as in the array
        // form.
        std::optional<std::pair<uint64_t, uint64_t>> read;
    };
    const Case cases[] = {
        {R"({"reclaimable_bytes":5,"analyzed_at_epoch_secs":7})", std::pair<uint64_t, uint64_t>{5, 7}},
        {R"({"analyzed_at_epoch_secs":7,"extra":true,"reclaimable_bytes":5})",
         std::pair<uint64_t, uint64_t>{5, 7}},
        {"[5, 7]", std::pair<uint64_t, uint64_t>{5, 7}},
        {R"({"reclaimable_bytes":5})", std::nullopt},
        {R"({"reclaimable_bytes":-5,"analyzed_at_epoch_secs":7})", std::nullopt},
        {R"({"reclaimable_bytes":"5","analyzed_at_epoch_secs":7})", std::nullopt},
        {"[5]", std::nullopt},
        {"{\"reclaimable_bytes\":5,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto cache = parse_dism_cache(c.text);
        // Must be an ASSERT: once both sides agree on having a value, a parsed cache guarantees
        // that c.read can be dereferenced below.
        ASSERT_EQ(cache.has_value(), c.read.has_value()) << c.text;
        if (cache) {
            EXPECT_EQ(cache->reclaimable_bytes, c.read->first) << c.text;
            EXPECT_EQ(cache->analyzed_at_epoch_secs, c.read->second) << c.text;
        }
    }
    EXPECT_EQ(serialize_dism_cache({12, 34}), R"({"reclaimable_bytes":12,"analyzed_at_epoch_secs":34})");
}

// Seven days are 7 * 86,400 = 604,800 seconds, and the limit is inclusive: an age of 604,800 is
// still a hit, 604,801 is not. The planted 777 differs from the transcript's figure, so the
// payload shows which source was used.
TEST_F(ComponentStoreAnalysis, CacheIsUsedForSevenDaysThenDismRunsAgain) {
    struct Case {
        const char* name;
        std::string cache;
        bool dism_runs;
    };
    const Case cases[] = {
        {"written 604,800 s ago", "[777, " + std::to_string(kNow - 604800) + "]", false},
        {"written 604,801 s ago", "[777, " + std::to_string(kNow - 604801) + "]", true},
        {"dated in the future", "[777, " + std::to_string(kNow + 1) + "]", true},
        {"malformed", "{not json", true},
        // A valid cache padded past the 4 KiB bound is not read at all.
        {"larger than 4 KiB", "[777, " + std::to_string(kNow) + "]" + std::string(4096, ' '), true},
        {"exactly 4 KiB",
         [] {
             // The text is 17 characters long, so 4,079 spaces bring it to exactly 4,096 bytes.
             // The case before it adds 4,096 spaces to the same text and ends at 4,113.
             std::string t = "[777, " + std::to_string(kNow) + "]";
             return t + std::string(4096 - t.size(), ' ');
         }(),
         false},
    };
    for (const auto& c : cases) {
        // Installed anew for each case because the run count below is per case: it has to be 0 or
        // 1 however many earlier cases ran the tool.
        const std::string dism = install_dism("dism-analyze-en.txt");
        write_cache(c.cache);
        auto app = std::make_shared<testing::EventRecorder>();
        run_component_store_analysis(app, "session-1", settings_);

        EXPECT_EQ(testing::canned_tool_runs(dism).size(), c.dism_runs ? 1u : 0u) << c.name;
        const uint64_t bytes = c.dism_runs ? kEnglishReclaimable : 777;
        const auto sent = app->named("deep_system_supplement");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].payload, deep_system_supplement("session-1", bytes)) << c.name;
        // A hit must leave the file byte for byte as planted, padding included. A run replaces it
        // with the object form, stamped with the current time.
        const std::string expected_cache =
            c.dism_runs ? serialize_dism_cache({kEnglishReclaimable, kNow}) : c.cache;
        EXPECT_EQ(*platform::read_file(cache_), expected_cache) << c.name;
        // The tool writes its own process priority next to itself because of the record_priority
        // entry in install_dism, which shows that the analysis runs it below normal priority.
        if (c.dism_runs) EXPECT_EQ(*platform::read_file(dism + ".priority"), "below_normal");
    }
}

// Other tests build their expected payload with deep_system_supplement itself, so only this one
// would notice a changed field or text. Parsing and dumping the literal removes its line breaks
// and indentation before the comparison.
TEST_F(ComponentStoreAnalysis, SupplementPayload) {
    const Json expected = Json::parse(R"({
        "session_id": "s-9", "category_id": "deep_system", "name": "深度系统清理", "icon": "system",
        "description": "Windows 深层系统组件，需通过系统工具清理",
        "items": [{"path": "C:\\Windows\\WinSxS", "size_bytes": 42, "risk_level": "medium",
                   "rule_id": "winsxs-component-store",
                   "description": "Windows 组件存储（WinSxS）中的过期组件备份，通过 DISM 安全清理，耗时较长",
                   "last_modified": null, "is_directory": true}]})");
    EXPECT_EQ(deep_system_supplement("s-9", 42).dump(), expected.dump());
}

TEST_F(ComponentStoreAnalysis, NothingReclaimableIsStoredButNotSent) {
    testing::LogRecorder log;
    const std::string dism = install_dism("dism-analyze-zh-not-recommended.txt");
    auto app = std::make_shared<testing::EventRecorder>();
    run_component_store_analysis(app, "s-1", settings_);
    // Zero is a valid result and not a failure: storing it with a timestamp spares the next call a
    // slow DISM run.
    EXPECT_EQ(*platform::read_file(cache_), serialize_dism_cache({0, kNow}));
    EXPECT_TRUE(log.contains(
        log::Level::Info,
        "DeepSystemScanner: WinSxS 可压缩量为 0（from_cache=false），不补发结果（session=s-1）"));

    // The stored 0 is used the next time, and still sent nowhere.
    run_component_store_analysis(app, "s-2", settings_);
    // Still one run after two calls, so the second answer came from the file.
    EXPECT_EQ(testing::canned_tool_runs(dism).size(), 1u);
    EXPECT_TRUE(
        log.contains(log::Level::Info,
                     "DeepSystemScanner: WinSxS 可压缩量为 0（from_cache=true），不补发结果（session=s-2）"));
    EXPECT_TRUE(app->events().empty());
}

// In a language the decoder cannot read, the reclaimable-package count decides; without it
// nothing is offered, and the log says why.
TEST_F(ComponentStoreAnalysis, UnreadableLanguageOffersByThePackageCount) {
    struct Case {
        const char* fixture;
        uint64_t sent;  // 0: no supplement
        bool undecided;
    };
    // The first case expects the sum of two figures, 886,854,124 + 16,148,070 = 903,002,194 bytes.
    // The other two both end at 0, and only the warning tells a clear "no" from an undecided
    // transcript.
    const Case cases[] = {
        {"dism-analyze-ru.txt", 886854124ull + 16148070ull, false},
        {"dism-analyze-ru-not-recommended.txt", 0, false},
        {"dism-analyze-ru-no-package-line.txt", 0, true},
    };
    for (const auto& c : cases) {
        // A recorder per case keeps one case's warning from counting for another. The cache is
        // deleted as well, since the entry left by the previous case has age 0 and would be used
        // instead of running the new transcript.
        testing::LogRecorder log;
        (void)platform::remove_file(cache_);
        install_dism(c.fixture);
        auto app = std::make_shared<testing::EventRecorder>();
        run_component_store_analysis(app, "s-ru", settings_);
        const auto sent = app->named("deep_system_supplement");
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u) << c.fixture;
            EXPECT_EQ(sent[0].payload, deep_system_supplement("s-ru", c.sent)) << c.fixture;
        } else {
            EXPECT_TRUE(sent.empty()) << c.fixture;
        }
        // The undecided case is stored too, as 0, just like a transcript that advises against a
        // cleanup.
        EXPECT_EQ(*platform::read_file(cache_), serialize_dism_cache({c.sent, kNow})) << c.fixture;
        // Compares both ways: the warning must appear in the undecided case and must be absent in
        // the others.
        EXPECT_EQ(log.contains(log::Level::Warn,
                               "DeepSystemScanner: DISM 输出无法判断是否建议清理，未列出组件存储"),
                  c.undecided)
            << c.fixture;
    }
}

// A figure larger than drive C: cannot be true: a cached one counts as damaged (DISM runs
// again), a fresh one is neither stored nor sent.
TEST_F(ComponentStoreAnalysis, FiguresLargerThanTheDriveAreDropped) {
    {
        testing::LogRecorder log;
        const std::string dism = install_dism("dism-analyze-en.txt");
        // The number is 2^64 - 1, the largest uint64_t. Its timestamp is current, so nothing but
        // the size can disqualify this entry.
        write_cache("[18446744073709551615, " + std::to_string(kNow) + "]");
        auto app = std::make_shared<testing::EventRecorder>();
        run_component_store_analysis(app, "s-big", settings_);
        EXPECT_EQ(testing::canned_tool_runs(dism).size(), 1u);
        const auto sent = app->named("deep_system_supplement");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload, deep_system_supplement("s-big", kEnglishReclaimable));
        EXPECT_EQ(*platform::read_file(cache_), serialize_dism_cache({kEnglishReclaimable, kNow}));
        // The expected text stops before the drive's capacity, which differs between machines.
        EXPECT_TRUE(log.contains(log::Level::Warn,
                                 "DeepSystemScanner: DISM 缓存的可压缩量 18446744073709551615 "
                                 "bytes 超过 C 盘总容量 "));
    }
    // The block above has ended, so its recorder is gone before this one starts. Its cache must go
    // too: it is fresh and plausible, and would keep the tool below from running.
    testing::LogRecorder log;
    (void)platform::remove_file(cache_);
    testing::CannedBehaviour b;
    b.exit_code = 1;
    // 99,999,999,999 TB does not fit in 64 bits, so the figure has to clamp at 2^64 - 1, and
    // adding the 1 GB must not wrap. A wrapped sum would be 1,073,741,823 bytes, small enough to
    // pass the drive check.
    b.cases = {
        {"/Online /Cleanup-Image /AnalyzeComponentStore",
         "    Backups and Disabled Features : 99999999999 TB\r\n    Cache and Temporary Data : 1 GB\r\n"
         "Component Store Cleanup Recommended : Yes\r\n",
         "",
         0,
         0,
         0,
         {}}};
    ASSERT_TRUE(testing::install_canned_tool("dism-standin.exe", b));
    auto app = std::make_shared<testing::EventRecorder>();
    run_component_store_analysis(app, "s-big", settings_);
    EXPECT_TRUE(app->events().empty());
    EXPECT_FALSE(platform::exists(cache_));
    EXPECT_TRUE(log.contains(log::Level::Warn,
                             "DeepSystemScanner: DISM 报告的可压缩量 18446744073709551615 "
                             "bytes 超过 C 盘总容量 "));
}

// Covers three ways to fail: a non-zero exit code, a time-out and a program that cannot be
// started. None may leave a cache, because a stored failure would suppress the analysis for days.
TEST_F(ComponentStoreAnalysis, FailedAnalysisCachesAndSendsNothing) {
    struct Case {
        const char* name;
        const char* fixture;
        int exit_code;
        // Non-zero marks the time-out case and also selects the one-second limit in the loop. That
        // case has a good transcript and exit code 0, so only the delay can make it fail.
        long sleep_ms;
        std::string warning;
    };
    const std::string refused = "740";
    const Case cases[] = {
        {"not elevated", "dism-error-740.txt", 740, 0,
         "DeepSystemScanner: Dism.exe 返回非零退出码 exit code: " + refused},
        {"still running after the time-out", "dism-analyze-en.txt", 0, 60000,
         "DeepSystemScanner: Dism.exe 超时（1s），终止进程"},
    };
    for (const auto& c : cases) {
        testing::LogRecorder log;
        // One second only where Dism.exe must outlast it: one that ends at once may still take
        // longer than that to start on a busy machine, and would be reported as timed out.
        settings_.dism_analysis_timeout = std::chrono::seconds(c.sleep_ms ? 1 : 30);
        install_dism(c.fixture, c.exit_code, c.sleep_ms);
        auto app = std::make_shared<testing::EventRecorder>();
        run_component_store_analysis(app, "s-3", settings_);
        EXPECT_TRUE(log.contains(log::Level::Warn, c.warning)) << c.name;
        EXPECT_TRUE(log.contains(log::Level::Info,
                                 "DeepSystemScanner: WinSxS 分析失败或超时，不缓存不补发（session=s-3）"))
            << c.name;
        EXPECT_FALSE(platform::exists(cache_)) << c.name;
        EXPECT_TRUE(app->events().empty()) << c.name;
    }

    // Handled outside the table because there is no transcript to install.
    testing::LogRecorder log;
    settings_.dism_program = "C:\\Windows\\System32\\velmora-no-such-dism.exe";
    run_component_store_analysis(std::make_shared<testing::EventRecorder>(), "s-4", settings_);
    bool start_failure = false;
    // The system's error text follows the prefix and can vary, so only the beginning of each
    // message is compared.
    for (const auto& line : log.lines())
        start_failure |=
            line.message.starts_with("DeepSystemScanner: Dism.exe 启动失败（需管理员权限？） error=");
    EXPECT_TRUE(start_failure);
}

TEST_F(ComponentStoreAnalysis, WithoutLocalAppDataDismRunsEveryTime) {
    const std::string dism = install_dism("dism-analyze-en.txt");
    // TearDown restores the variable from saved_, so the test need not do so itself.
    ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA"));
    auto app = std::make_shared<testing::EventRecorder>();
    run_component_store_analysis(app, "a", settings_);
    run_component_store_analysis(app, "b", settings_);
    // The clock stands still between the two calls, so any cache kept somewhere would have
    // answered the second one.
    EXPECT_EQ(testing::canned_tool_runs(dism).size(), 2u);
    EXPECT_EQ(app->named("deep_system_supplement").size(), 2u);
    // cache_ still names the folder from SetUp; nothing may be written there once the variable is
    // gone.
    EXPECT_FALSE(platform::exists(cache_));
}

TEST_F(ComponentStoreAnalysis, InvalidationRemovesTheCacheOnly) {
    write_cache("[1, 2]");
    testing::LogRecorder log;
    invalidate_dism_cache(cache_);
    EXPECT_FALSE(platform::exists(cache_));
    EXPECT_TRUE(log.contains(log::Level::Info, "DeepSystemScanner: 已失效 DISM 分析缓存（执行过组件清理）"));
    invalidate_dism_cache(cache_);  // already gone: silent
    invalidate_dism_cache(std::nullopt);
    // The one line comes from the first call; a missing file and a missing path both add nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

// ---- the scanner ---------------------------------------------------------------------------

class DeepSystemScan : public ComponentStoreAnalysis {
protected:
    // The base must run first, since it fills the settings_ that are then installed globally. The
    // scanner receives only an emitter, so this is how it gets the tool path and the clock.
    void SetUp() override {
        ComponentStoreAnalysis::SetUp();
        saved_settings_ = system_tool_settings();
        set_system_tool_settings(settings_);
    }
    void TearDown() override {
        // Comes first so that no background analysis is still running while the settings, files
        // and environment it depends on are being put back.
        ASSERT_TRUE(wait_background_idle(std::chrono::seconds(30)));
        set_system_tool_settings(saved_settings_);
        (void)platform::remove_file("C:\\pagefile.sys");
        // Files go before folders and the subfolder before its parent, because Windows removes
        // only empty directories.
        for (const char* f : {"a.msp", "sub\\b.msp"})
            (void)platform::remove_file(std::string("C:\\Windows\\Installer\\$PatchCache$\\") + f);
        (void)platform::remove_directory("C:\\Windows\\Installer\\$PatchCache$\\sub");
        (void)platform::remove_directory("C:\\Windows\\Installer\\$PatchCache$");
        // Runs last: it deletes the cache that a background analysis may have written and restores
        // LOCALAPPDATA.
        ComponentStoreAnalysis::TearDown();
    }

    struct Scanned {
        Result<ScanCategory> category;
        std::vector<ScanProgressEvent> progress;
    };
    // Runs one scan to its end and collects the progress it sent. It does not wait for the
    // background analysis, so callers do that with wait_background_idle.
    Scanned scan(DeepSystemScanner& scanner, const std::string& drive = "C:") {
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        ScanContext context;
        context.config.target_drive = drive;
        context.cancel = make_cancel_flag();
        context.session_id = "sess";
        Scanned out{scanner.scan(context, tx), {}};
        tx.release();
        // The scan has already returned, so its messages are queued and a zero wait is enough; the
        // first receive without a message ends the loop.
        for (auto r = rx.recv_timeout(std::chrono::milliseconds(0)); r.message;
             r = rx.recv_timeout(std::chrono::milliseconds(0)))
            out.progress.push_back(std::move(*r.message));
        return out;
    }

    SystemToolSettings saved_settings_;
};

// The category must hold only what can be measured at once, while the component store follows as
// an event under the same session id.
TEST_F(DeepSystemScan, PatchCacheAndPageFileAtOnceComponentStoreLater) {
    const std::string patch = "C:\\Windows\\Installer\\$PatchCache$";
    ASSERT_TRUE(platform::create_directories(patch + "\\sub"));
    ASSERT_TRUE(platform::write_file(patch + "\\a.msp", std::string(3000, 'a')));
    ASSERT_TRUE(platform::write_file(patch + "\\sub\\b.msp", std::string(1234, 'b')));
    ASSERT_TRUE(platform::write_file("C:\\pagefile.sys", std::string(5000, 'p')));
    const std::string dism = install_dism("dism-analyze-en.txt");

    auto app = std::make_shared<testing::EventRecorder>();
    DeepSystemScanner scanner(app);
    auto scanned = scan(scanner);
    ASSERT_TRUE(scanned.category) << scanned.category.error().full_text();
    const ScanCategory& c = *scanned.category;
    EXPECT_EQ(c.id, "deep_system");
    EXPECT_EQ(c.description, "Windows 深层系统组件，需通过系统工具清理");
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0].path, patch);
    // 3,000 + 1,234 bytes: the file in the subfolder counts towards the folder's single item. With
    // the 5,000-byte page file the total is 9,234.
    EXPECT_EQ(c.items[0].size_bytes, 4234u);
    EXPECT_EQ(c.items[0].rule_id, "installer-patch-cache");
    EXPECT_TRUE(c.items[0].is_directory);
    EXPECT_EQ(c.items[1].path, "C:\\pagefile.sys");
    EXPECT_EQ(c.items[1].size_bytes, 5000u);
    EXPECT_EQ(c.items[1].risk_level, "high");
    EXPECT_EQ(c.total_bytes, 9234u);

    // The first event announces the background analysis with nothing found yet; the last one
    // carries the final count of 2 items and their total.
    ASSERT_EQ(scanned.progress.size(), 3u);
    EXPECT_EQ(to_json(scanned.progress[0]),
              to_json(ScanProgressEvent{"deep_system", "sess", 10.0, "C:\\Windows\\WinSxS", 0, 0,
                                        "正在后台分析 WinSxS 组件存储（完成后自动更新结果）...", false}));
    EXPECT_EQ(to_json(scanned.progress[2]), to_json(ScanProgressEvent{"deep_system", "sess", 100.0, "", 2,
                                                                      9234, "深度系统扫描完成", true}));

    // The supplement is sent from background work, so reading the recorder before this wait would
    // be a race.
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(30)));
    const auto sent = app->named("deep_system_supplement");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, deep_system_supplement("sess", kEnglishReclaimable));
}

// An empty patch folder and a zero-length page file must produce no items, rather than items of
// size 0.
TEST_F(DeepSystemScan, NoFindingsNoEmitterOtherDrive) {
    ASSERT_TRUE(platform::create_directories("C:\\Windows\\Installer\\$PatchCache$"));
    ASSERT_TRUE(platform::write_file("C:\\pagefile.sys", ""));
    const std::string dism = install_dism("dism-analyze-en.txt");

    // Without an emitter a supplement could not be delivered, so DISM must not be started,
    // although the scan still reports its three progress events.
    DeepSystemScanner without_emitter(nullptr);
    auto scanned = scan(without_emitter);
    ASSERT_TRUE(scanned.category);
    EXPECT_TRUE(scanned.category->items.empty());
    EXPECT_EQ(scanned.category->total_bytes, 0u);
    EXPECT_EQ(scanned.progress.size(), 3u);
    // The wait comes before the count because a run that was just starting in the background might
    // not be recorded yet.
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(30)));
    EXPECT_TRUE(testing::canned_tool_runs(dism).empty());

    // Any drive but C: gets an empty-handed answer: a different description, no progress and no
    // DISM run. Here an emitter is present, so the drive alone is what keeps the analysis from
    // starting.
    DeepSystemScanner on_d(std::make_shared<testing::EventRecorder>());
    auto other = scan(on_d, "d:");
    ASSERT_TRUE(other.category);
    EXPECT_EQ(other.category->description, "深度系统组件清理（仅C盘模式启用）");
    EXPECT_TRUE(other.progress.empty());
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(30)));
    EXPECT_TRUE(testing::canned_tool_runs(dism).empty());
}

}  // namespace
}  // namespace velmora::engine
