// The tool-driven clean routines with the canned tool standing in for vssadmin, DISM and net
// (under names of their own: Wine always runs its own dism.exe and net.exe).
#include "engine/clean/deep_clean.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clean_test_support.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/clean_fixture.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using testing::canned_tool_runs;
using testing::CannedBehaviour;
using testing::CannedCase;
using testing::install_canned_tool;
using Runs = std::vector<std::vector<std::string>>;

class DeepClean : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of the test's own on the machine the tools run on.
#ifdef _WIN32
        work = platform::env_var("TEMP").value_or("C:\\windows\\temp") + "\\velmora-deep-" +
               std::to_string(reinterpret_cast<uintptr_t>(this));
#else
        work = "C:\\work";
#endif
        ASSERT_TRUE(platform::create_directories(work));
        shadows = work + "\\shadows";
        ASSERT_TRUE(platform::create_directories(shadows));
        run.app = recorder;
        run.target_path = "C:\\target";
    }
    void TearDown() override {
        testing::remove_tree(work);
    }

    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : recorder->named("deep_clean_progress")) out.push_back(e.payload["phase"]);
        return out;
    }

    size_t shadow_count() const {
        auto listed = platform::list_directory(shadows);
        return listed ? listed->size() : 0;
    }

    testing::ToolMachine machine;
    std::string work, shadows;
    std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
    DeepCleanRun run;
};

TEST_F(DeepClean, ShadowCopiesKeepTheNewest) {
    for (int i = 0; i < 3; ++i) testing::make_file(shadows + "\\" + std::to_string(i), std::string(100, 's'));
    CannedBehaviour b;
    b.cases = {
        {"list shadows /for=C:", "", "", 0, 0, 0, {{"vss_list", shadows}}},
        {"delete shadows /for=C: /oldest",
         "",
         "",
         0,
         0,
         0,
         {{"vss_delete_oldest", shadows}, {"append_stdin", ""}}},
    };
    auto vss = install_canned_tool("velmora-vss.exe", b);
    ASSERT_TRUE(vss) << vss.error().full_text();
    run.tools.vssadmin = *vss;

    const DeepCleanOutcome out = delete_old_shadow_copies(run);
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.message, "已删除 2 个旧还原点，保留最新 1 个");
    EXPECT_EQ(shadow_count(), 1u);
    const Runs runs = {{"list", "shadows", "/for=C:"},
                       {"delete", "shadows", "/for=C:", "/oldest"},
                       {"delete", "shadows", "/for=C:", "/oldest"}};
    EXPECT_EQ(canned_tool_runs(*vss), runs);
    auto fed = platform::read_file(*vss + ".stdin_runs");
    ASSERT_TRUE(fed);
    EXPECT_EQ(*fed, "y\r\ny\r\n");
    EXPECT_EQ(phases(), (std::vector<std::string>{"正在删除旧还原点 1/2…", "正在删除旧还原点 2/2…"}));

    // The newest one stays: nothing to delete.
    const DeepCleanOutcome again = delete_old_shadow_copies(run);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.freed_bytes, 0u);
    EXPECT_EQ(again.message, "无需删除：当前仅 1 个还原点，已在保留范围内");
}

TEST_F(DeepClean, ShadowCopyListingsAndFailures) {
    auto zh = testing::tool_fixture("vss-shadows-zh-3-guessed.txt");
    ASSERT_TRUE(zh) << zh.error().full_text();
    struct Case {
        const char* name;
        std::vector<CannedCase> cases;
        bool success;
        std::string message;
        size_t deletions;
    };
    const std::vector<Case> table = {
        // Counted by the copies' volume names, which a Chinese listing writes too.
        {"chinese listing",
         {{"list*", *zh, "", 0, 0, 0, {}}, {"delete*", "", "", 0, 0, 0, {}}},
         true,
         "已删除 2 个旧还原点，保留最新 1 个",
         2},
        {"listing refused", {{"list*", *zh, "", 2, 0, 0, {}}}, false, "无法枚举还原点，未删除任何还原点", 0},
        {"two first deletions fail",
         {{"list*", *zh, "", 0, 0, 0, {}}, {"delete*", "", "", 1, 0, 0, {}}},
         false,
         "未能删除还原点（可能需管理员权限或无系统保护）",
         2},
    };
    for (const auto& c : table) {
        CannedBehaviour b;
        b.cases = c.cases;
        auto vss = install_canned_tool("velmora-vss.exe", b);
        ASSERT_TRUE(vss);
        run.tools.vssadmin = *vss;
        const DeepCleanOutcome out = delete_old_shadow_copies(run);
        EXPECT_EQ(out.success, c.success) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
        EXPECT_EQ(canned_tool_runs(*vss).size(), 1 + c.deletions) << c.name;
    }
    run.tools.vssadmin = work + "\\missing-vss.exe";
    EXPECT_EQ(delete_old_shadow_copies(run).message, "无法枚举还原点，未删除任何还原点");
}

TEST_F(DeepClean, ComponentStoreExitCodesTimeOutAndProgress) {
    const std::string bar = "[=====                      10.0%                          ]";
    struct Case {
        int exit_code;
        long sleep_ms;
        bool success;
        std::string message;
        bool analysis_dropped;  // the stored component-store analysis is gone afterwards
    };
    const Case table[] = {
        {3010, 0, true, "组件存储清理完成，已释放空间（DISM 退出码 Some(3010)）", true},
        {0, 0, true, "组件存储清理完成，已释放空间（DISM 退出码 Some(0)）", true},
        {87, 0, false, "DISM 退出码 Some(87)，可能需管理员权限或稍后重试", false},
        {0, 20000, false, "组件存储清理超时（超过 45 分钟），已中止", false},
    };
    testing::EnvOverride env;
    env.set("LOCALAPPDATA", work);
    const std::string analysis = work + "\\Velmora\\dism_cache.json";
    const uint64_t own_limit = run.dism_timeout_secs;
    for (const auto& c : table) {
        // One second only where DISM must outlast it: one that ends at once may still take longer
        // than that to start on a busy machine, and would be reported as timed out.
        run.dism_timeout_secs = c.sleep_ms ? 1 : own_limit;
        testing::make_file(analysis, "[5000, 1800000000]");
        CannedBehaviour b;
        b.out = "Deployment Image Servicing and Management tool\r\n" + bar + "\r" + bar + "\r\n";
        b.exit_code = c.exit_code;
        b.sleep_ms = c.sleep_ms;
        auto dism = install_canned_tool("velmora-dism.exe", b);
        ASSERT_TRUE(dism);
        run.tools.dism = *dism;
        const DeepCleanOutcome out = clean_component_store(run);
        // Another exit code succeeds only when the drive's free space grew; only the simulated
        // machine's free space stands still while the test runs.
#ifdef _WIN32
        if (c.exit_code != 87)
#endif
            EXPECT_EQ(out.success, c.success) << c.exit_code;
        EXPECT_EQ(out.message, c.message) << c.exit_code;
        const Runs runs = {{"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/LogLevel", "1"}};
        EXPECT_EQ(canned_tool_runs(*dism), runs);
        EXPECT_EQ(platform::exists(analysis), !c.analysis_dropped) << c.exit_code;
    }
    // The first run's phases: the routine's own, then the bar as it was redrawn.
    const auto all = phases();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "正在清理组件存储（DISM），可能需要数分钟…");
    EXPECT_EQ(all[1], bar);
    EXPECT_EQ(all[2], bar);

    run.tools.dism = work + "\\missing-dism.exe";
    const DeepCleanOutcome missing = clean_component_store(run);
    EXPECT_FALSE(missing.success);
    EXPECT_TRUE(missing.message.starts_with("无法启动 DISM 工具：")) << missing.message;
}

TEST_F(DeepClean, UpdateCacheStopsAndStartsTheServicesInOrder) {
    testing::EnvOverride env;
    const std::string windir = platform::windows_directory().value_or("C:\\Windows");
    // The purge follows the Windows folder as Windows names it, whatever the environment says.
    env.set("SystemRoot", work + "\\Elsewhere");
    env.set("windir", work + "\\Elsewhere");
    testing::make_file(work + "\\Elsewhere\\SoftwareDistribution\\Download\\keep.cab", "keep");
    testing::make_file(windir + "\\SoftwareDistribution\\Download\\a\\pkg.cab", std::string(700, 'p'));
    testing::make_file(windir + "\\System32\\catroot2\\edb.log", std::string(30, 'l'));
    auto net = install_canned_tool("velmora-net.exe", CannedBehaviour{"", "", 2, 0, 0, {}});
    ASSERT_TRUE(net);
    run.tools.net = *net;

    const DeepCleanOutcome out = clean_windows_update_download(run);
    EXPECT_TRUE(out.success);
    EXPECT_GE(out.freed_bytes, 730u);
    EXPECT_EQ(out.message, "已清理更新下载缓存与组件目录，并重启更新服务");
    const Runs runs = {{"stop", "wuauserv"},  {"stop", "cryptSvc"},  {"stop", "bits"},
                       {"stop", "msiserver"}, {"start", "wuauserv"}, {"start", "cryptSvc"},
                       {"start", "bits"},     {"start", "msiserver"}};
    EXPECT_EQ(canned_tool_runs(*net), runs);
    EXPECT_TRUE(platform::list_directory(windir + "\\SoftwareDistribution\\Download")->empty());
    EXPECT_TRUE(platform::list_directory(windir + "\\System32\\catroot2")->empty());
    EXPECT_TRUE(platform::exists(work + "\\Elsewhere\\SoftwareDistribution\\Download\\keep.cab"));
    EXPECT_EQ(phases(), (std::vector<std::string>{"正在停止 Windows Update 相关服务…",
                                                  "正在清理更新下载缓存…", "正在重启 Windows Update 服务…"}));

    // Without a usable Windows folder nothing is stopped and the outcome is a failure.
    for (const char* bad : {"", "Windows"}) {
        if (!testing::place_system_folders({{"windows", bad}})) break;
        const DeepCleanOutcome refused = clean_windows_update_download(run);
        EXPECT_FALSE(refused.success) << bad;
        EXPECT_EQ(refused.message, "无法定位 Windows 目录") << bad;
        EXPECT_EQ(canned_tool_runs(*net), runs) << bad;
    }
}

TEST_F(DeepClean, DeliveryOptimizationAndShadowStorageLimit) {
    const std::string cache(kDeliveryOptimizationCache);
    testing::make_file(cache + "\\9f\\x.bin", std::string(400, 'x'));
    auto net = install_canned_tool("velmora-net.exe", CannedBehaviour{});
    ASSERT_TRUE(net);
    run.tools.net = *net;
    const DeepCleanOutcome out = clean_delivery_optimization(run);
    EXPECT_TRUE(out.success);
    EXPECT_GE(out.freed_bytes, 400u);
    EXPECT_EQ(canned_tool_runs(*net), (Runs{{"stop", "DoSvc"}, {"start", "DoSvc"}}));
    EXPECT_TRUE(platform::list_directory(cache)->empty());

    for (const auto& [code, success, message] :
         {std::tuple{0, true, "还原点存储上限已调整为 2GB，超出部分的空间将逐步释放"},
          std::tuple{2, false, "调整还原点存储上限失败（可能需管理员权限或系统保护未开启）"}}) {
        auto vss = install_canned_tool("velmora-vss.exe", CannedBehaviour{"", "", code, 0, 0, {}});
        ASSERT_TRUE(vss);
        run.tools.vssadmin = *vss;
        const DeepCleanOutcome resized = resize_shadow_storage(run);
        EXPECT_EQ(resized.success, success);
        EXPECT_EQ(resized.message, message);
        EXPECT_EQ(canned_tool_runs(*vss),
                  (Runs{{"resize", "shadowstorage", "/for=C:", "/on=C:", "/maxsize=2GB"}}));
    }
}

TEST(DeepCleanEntry, OutcomeToEntry) {
    struct Case {
        DeepCleanOutcome outcome;
        CleanResult result;
        std::optional<SkipReason> reason;
        uint64_t freed;
    };
    const Case table[] = {
        {{"ok", 0, true}, CleanResult::Success, std::nullopt, 0},
        {{"partly", 500, false}, CleanResult::Success, std::nullopt, 500},
        {{"failed", 0, false}, CleanResult::Skipped, SkipReason::Unknown, 0},
    };
    for (const auto& c : table) {
        const DeleteOutcome e = deep_clean_entry(c.outcome);
        EXPECT_EQ(e.result, c.result) << c.outcome.message;
        EXPECT_EQ(e.skip_reason, c.reason) << c.outcome.message;
        EXPECT_EQ(e.freed_bytes, c.freed) << c.outcome.message;
    }
}

}  // namespace
}  // namespace velmora::engine
