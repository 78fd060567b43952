// The four heavy clean-ups against stand-ins of Windows' tools: the arguments each tool gets,
// the outcome record, and what each leaves behind (hibernation file, component-store cache,
// Disk Clean-up's handler flags).
#include "commands/system_cleanup.h"

#include <gtest/gtest.h>

#include "engine/scan/dism_cache.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/canned_tool.h"
#include "support/registry_fixture.h"
#include "support/scoped_env.h"

namespace velmora::commands {
namespace {

using testing::CannedBehaviour;
using testing::CannedCase;

constexpr const char* kVolumeCaches = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "system" + sep + file;
}

std::optional<uint32_t> state_flag(const std::string& handler) {
    auto key = platform::open_registry_key(platform::RegistryRoot::LocalMachine,
                                           std::string(kVolumeCaches) + "\\" + handler);
    if (!key) return std::nullopt;
    auto v = key->query_value("StateFlags0001", 64);
    if (!v || v->type != platform::kRegDword || v->data.size() != 4) return std::nullopt;
    return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<uint32_t>(v->data[3]) << 24);
}

class SystemCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = engine::system_tool_settings();
        auto dir = platform::system_directory();
        ASSERT_TRUE(dir);
        system_ = *dir;
        auto s = saved_;
        s.dism_program = system_ + "\\dism-standin.exe";
        set_settings(s);
        env_.set("LOCALAPPDATA", "C:\\velmora-test-local");
        cache_ = "C:\\velmora-test-local\\Velmora\\dism_cache.json";
    }
    void TearDown() override {
        engine::set_system_tool_settings(saved_);
        (void)platform::remove_file(cache_);
        (void)platform::remove_file("C:\\hiberfil.sys");
    }
    void set_settings(engine::SystemToolSettings s) { engine::set_system_tool_settings(std::move(s)); }

    std::string install(const char* name, std::vector<CannedCase> cases) {
        CannedBehaviour b;
        b.exit_code = 99;  // a run that no case expects
        b.cases = std::move(cases);
        auto tool = testing::install_canned_tool(name, b);
        EXPECT_TRUE(tool) << tool.error().full_text();
        return tool ? *tool : std::string();
    }
    void write_cache() {
        ASSERT_TRUE(platform::create_directories("C:\\velmora-test-local\\Velmora"));
        ASSERT_TRUE(platform::write_file(cache_, engine::serialize_dism_cache({5, 6})));
    }

    testing::ToolMachine machine_;
    testing::ScopedEnv env_;
    engine::SystemToolSettings saved_;
    std::string system_, cache_;
};

TEST_F(SystemCleanup, HibernationOffFreesTheFile) {
    ASSERT_TRUE(platform::write_file("C:\\hiberfil.sys", std::string(3u << 20, 'h')));
    const std::string tool =
        install("powercfg.exe", {{"/h off", "", "", 0, 0, 0, {{"delete", "C:\\hiberfil.sys"}}}});
    CleanupActionOutcomeDto out = execute_cleanup_action("hiberfil_off");
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.freed_mb, 3u);
    EXPECT_EQ(out.message,
              "休眠功能已关闭，休眠文件将在系统重启后释放约 0.0 GB 空间（注意：快速启动功能将随之关闭）");
    EXPECT_EQ(out.output_excerpt, "");
    EXPECT_EQ(testing::canned_tool_runs(tool), (std::vector<std::vector<std::string>>{{"/h", "off"}}));

    // Nothing to free the second time.
    out = execute_cleanup_action("hiberfil_off");
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.freed_mb, std::nullopt);
    EXPECT_EQ(out.message, "休眠功能已关闭，休眠文件 hiberfil.sys 将在系统重启后删除，请重启后确认空间释放");
}

TEST_F(SystemCleanup, FailingToolsReportTheirExcerpt) {
    std::string long_output(600, 'x');
    const std::string excerpt = std::string(500, 'x') + "…（输出已截断）";
    install(
        "vssadmin.exe",
        {{"resize shadowstorage /for=C: /on=C: /maxsize=2GB", "  " + long_output + "\r\n", "", 2, 0, 0, {}}});
    install("powercfg.exe", {{"/h off", "denied\r\n", "", 1, 0, 0, {}}});

    struct Case {
        const char* action;
        std::string message;
        std::string excerpt;
    };
    const Case cases[] = {
        {"vss_resize", "调整卷影副本存储上限失败，请查看输出摘要定位原因：" + excerpt, excerpt},
        {"hiberfil_off", "关闭休眠命令执行失败（退出码非零），请查看输出摘要定位原因：denied", "denied"},
    };
    for (const auto& c : cases) {
        CleanupActionOutcomeDto out = execute_cleanup_action(c.action);
        EXPECT_FALSE(out.success) << c.action;
        EXPECT_EQ(out.message, c.message) << c.action;
        EXPECT_EQ(out.output_excerpt, c.excerpt) << c.action;
        EXPECT_EQ(out.freed_mb, std::nullopt) << c.action;
    }
    CleanupActionOutcomeDto unknown = execute_cleanup_action("cleanmgr");
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "不支持的操作: cleanmgr");
}

TEST_F(SystemCleanup, ComponentCleanupInvalidatesTheCacheOnlyWhenItSucceeds) {
    auto output = testing::tool_fixture("dism-cleanup-en.txt");
    ASSERT_TRUE(output);
    const std::string args = "/Online /Cleanup-Image /StartComponentCleanup";

    struct Case {
        const char* name;
        int exit_code;
        long sleep_ms;
        bool success;
        bool cache_kept;
    };
    const Case cases[] = {
        {"fails", 3, 0, false, true},
        {"times out", 0, 60000, false, true},
        {"succeeds", 0, 0, true, false},
    };
    for (const auto& c : cases) {
        write_cache();
        install("dism-standin.exe", {{args, *output, "", c.exit_code, c.sleep_ms, 0, {}}});
        // One second only where the tool must outlast it: a tool that ends at once may still take
        // longer than that to start on a busy machine, and would be reported as timed out.
        auto s = engine::system_tool_settings();
        s.cleanup_timeout_secs = c.sleep_ms ? std::optional<uint64_t>(1) : std::nullopt;
        set_settings(s);
        CleanupActionOutcomeDto out = execute_cleanup_action("dism_cleanup");
        EXPECT_EQ(out.success, c.success) << c.name;
        EXPECT_EQ(platform::exists(cache_), c.cache_kept) << c.name;
        if (c.sleep_ms) {
            EXPECT_EQ(out.message, "命令 " + system_ + "\\dism-standin.exe 执行超时（超过 1 秒），已中止");
            EXPECT_EQ(out.output_excerpt, "");
        }
        if (c.success)
            EXPECT_EQ(out.message,
                      "DISM 组件清理完成，Windows 更新备份组件占用的空间已释放（该操作通常需要 10-30 分钟）");
    }
}

TEST_F(SystemCleanup, DiskCleanupMarksHandlersButNotTheUsersOwnFiles) {
    testing::RegistryFixture caches(fixture("volume-caches.reg"), platform::RegistryRoot::LocalMachine,
                                    {"HKLM\\" + std::string(kVolumeCaches)});
    ASSERT_EQ(caches.error(), "");
    const std::string tool = install("cleanmgr.exe", {{"/sagerun:1", "", "", 0, 0, 0, {}}});

    CleanupActionOutcomeDto out = execute_cleanup_action("cleanmgr_full");
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.message, "系统磁盘清理已执行完毕（共启用 3 个清理类别），临时文件与系统缓存等空间已释放");
    EXPECT_EQ(testing::canned_tool_runs(tool), (std::vector<std::vector<std::string>>{{"/sagerun:1"}}));
    struct Flag {
        const char* handler;
        uint32_t value;
    };
    for (auto [handler, value] :
         {Flag{"Active Setup Temp Folders", 2}, Flag{"Temporary Files", 2}, Flag{"Thumbnail Cache", 2},
          Flag{"DownloadsFolder", 0}, Flag{"User file versions", 0}})
        EXPECT_EQ(state_flag(handler), value) << handler;
}

TEST_F(SystemCleanup, DiskCleanupWithoutItsRegistryKeyDoesNotRun) {
    const std::string tool = install("cleanmgr.exe", {{"/sagerun:1", "", "", 0, 0, 0, {}}});
    CleanupActionOutcomeDto out = execute_cleanup_action("cleanmgr_full");
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message, "磁盘清理初始化失败：无法打开 VolumeCaches 注册表键（错误码: WIN32_ERROR(2)）");
    EXPECT_EQ(out.output_excerpt, "");
    EXPECT_TRUE(testing::canned_tool_runs(tool).empty());
}

TEST_F(SystemCleanup, OutcomeJson) {
    CleanupActionOutcomeDto out{"hiberfil_off", true, "m", 12, 34, "e"};
    EXPECT_EQ(
        to_json(out).dump(),
        R"({"action":"hiberfil_off","success":true,"message":"m","freed_mb":12,"duration_ms":34,"output_excerpt":"e"})");
    out.freed_mb.reset();
    EXPECT_EQ(to_json(out)["freed_mb"], nullptr);
}

}  // namespace
}  // namespace velmora::commands
