#include "commands/system_cleanup.h"

#include <chrono>
#include <cstdio>

#include "app/command_context.h"
#include "commands/clean.h"
#include "commands/disk_wizard.h"
#include "engine/clean/clean_watch.h"
#include "engine/scan/dism_cache.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/dism_cache_path.h"
#include "utils/log.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::disk_wizard";

std::string gb_text(uint64_t mb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(mb) / 1024.0);
    return buf;
}

uint64_t timeout_for(uint64_t own_secs) {
    return engine::system_tool_settings().cleanup_timeout_secs.value_or(own_secs);
}

// The outcome of a tool that did not run to its end (or of a step before it).
CleanupActionOutcomeDto runner_failure(const std::string& action, const std::string& text) {
    VLOG_ERROR("[execute_cleanup_action] 动作 " + action + " 执行失败", {"error", text});
    CleanupActionOutcomeDto out;
    out.action = action;
    out.message = text;
    return out;
}

// A completed run: success by the exit code, the excerpt of the output.
CleanupActionOutcomeDto completed(const std::string& action, const CapturedOutput& run) {
    CleanupActionOutcomeDto out;
    out.action = action;
    out.success = run.success;
    out.output_excerpt = make_output_excerpt(run.output);
    return out;
}

std::optional<uint64_t> file_length(std::string_view path) {
    auto info = platform::metadata(path);
    if (!info) return std::nullopt;
    return info->size;
}

CleanupActionOutcomeDto hiberfil_off(const std::string& action) {
    VLOG_INFO("[run_hiberfil_off] 开始执行 powercfg /h off");
    const auto before = file_length("C:\\hiberfil.sys");
    auto run = run_command_capture("powercfg", {"/h", "off"}, timeout_for(60));
    if (!run) return runner_failure(action, run.error().message());
    const auto after = file_length("C:\\hiberfil.sys");
    CleanupActionOutcomeDto out = completed(action, *run);
    if (before && !after) out.freed_mb = *before >> 20;
    if (!run->success) {
        VLOG_ERROR("[run_hiberfil_off] 命令退出码非零");
        out.message = "关闭休眠命令执行失败（退出码非零），请查看输出摘要定位原因：" + out.output_excerpt;
        return out;
    }
    out.message = out.freed_mb
                      ? "休眠功能已关闭，休眠文件将在系统重启后释放约 " + gb_text(*out.freed_mb) +
                            " GB 空间（注意：快速启动功能将随之关闭）"
                      : "休眠功能已关闭，休眠文件 hiberfil.sys 将在系统重启后删除，请重启后确认空间释放";
    VLOG_INFO("[run_hiberfil_off] 执行成功, freed_mb=" +
              (out.freed_mb ? "Some(" + std::to_string(*out.freed_mb) + ")" : std::string("None")));
    return out;
}

CleanupActionOutcomeDto vss_resize(const std::string& action) {
    VLOG_INFO("[run_vss_resize] 开始执行 vssadmin resize shadowstorage (maxsize=2GB)");
    auto run = run_command_capture(
        "vssadmin", {"resize", "shadowstorage", "/for=C:", "/on=C:", "/maxsize=2GB"}, timeout_for(120));
    if (!run) return runner_failure(action, run.error().message());
    CleanupActionOutcomeDto out = completed(action, *run);
    if (!run->success) {
        VLOG_ERROR("[run_vss_resize] 命令退出码非零");
        out.message = "调整卷影副本存储上限失败，请查看输出摘要定位原因：" + out.output_excerpt;
        return out;
    }
    VLOG_INFO("[run_vss_resize] 执行成功");
    out.message = "卷影副本存储上限已调整为 2GB，超出部分的空间将逐步释放";
    return out;
}

CleanupActionOutcomeDto dism_cleanup(const std::string& action) {
    VLOG_INFO("[run_dism_cleanup] 开始执行 DISM /StartComponentCleanup（可能需要 10-30 分钟）");
    auto program = engine::dism_program(engine::system_tool_settings());
    if (!program) return runner_failure(action, "无法启动命令 DISM.exe: " + program.error().full_text());
    auto run = run_command_capture(*program, {"/Online", "/Cleanup-Image", "/StartComponentCleanup"},
                                   timeout_for(1800));
    if (!run) return runner_failure(action, run.error().message());
    CleanupActionOutcomeDto out = completed(action, *run);
    if (!run->success) {
        VLOG_ERROR("[run_dism_cleanup] 命令退出码非零");
        out.message = "DISM 组件清理失败，请查看输出摘要定位原因：" + out.output_excerpt;
        return out;
    }
    engine::invalidate_dism_cache(utils::dism_cache_path());
    VLOG_INFO("[run_dism_cleanup] 执行成功");
    out.message = "DISM 组件清理完成，Windows 更新备份组件占用的空间已释放（该操作通常需要 10-30 分钟）";
    return out;
}

CleanupActionOutcomeDto cleanmgr_full(const std::string& action) {
    VLOG_INFO("[run_cleanmgr_full] 步骤 1/2：写入 VolumeCaches StateFlags0001");
    auto count = set_state_flags0001();
    if (!count) {
        VLOG_ERROR("[run_cleanmgr_full] 写入 StateFlags0001 失败", {"error", count.error().message()});
        return runner_failure(action, "磁盘清理初始化失败：" + count.error().message());
    }
    VLOG_INFO("[run_cleanmgr_full] 已为 " + std::to_string(*count) + " 个清理类别写入 StateFlags0001");
    VLOG_INFO("[run_cleanmgr_full] 步骤 2/2：执行 cleanmgr /sagerun:1");
    auto dir = platform::system_directory();
    if (!dir) return runner_failure(action, "无法启动命令 cleanmgr.exe: " + dir.error().full_text());
    auto run = run_command_capture(*dir + "\\cleanmgr.exe", {"/sagerun:1"}, timeout_for(1800));
    if (!run) return runner_failure(action, run.error().message());
    CleanupActionOutcomeDto out = completed(action, *run);
    if (!run->success) {
        VLOG_ERROR("[run_cleanmgr_full] 命令退出码非零");
        out.message = "磁盘清理执行失败，请查看输出摘要定位原因：" + out.output_excerpt;
        return out;
    }
    VLOG_INFO("[run_cleanmgr_full] 执行成功, categories=" + std::to_string(*count));
    out.message = "系统磁盘清理已执行完毕（共启用 " + std::to_string(*count) +
                  " 个清理类别），临时文件与系统缓存等空间已释放";
    return out;
}

}  // namespace

Json to_json(const CleanupActionOutcomeDto& o) {
    Json j = Json::object();
    j["action"] = o.action;
    j["success"] = o.success;
    j["message"] = o.message;
    j["freed_mb"] = o.freed_mb ? Json(*o.freed_mb) : Json(nullptr);
    j["duration_ms"] = o.duration_ms;
    j["output_excerpt"] = o.output_excerpt;
    return j;
}

bool is_cleanup_action(std::string_view action) {
    return action == "hiberfil_off" || action == "vss_resize" || action == "dism_cleanup" ||
           action == "cleanmgr_full";
}

CleanupActionOutcomeDto execute_cleanup_action(const std::string& action) {
    const auto started = std::chrono::steady_clock::now();
    CleanupActionOutcomeDto out = action == "hiberfil_off"   ? hiberfil_off(action)
                                  : action == "vss_resize"   ? vss_resize(action)
                                  : action == "dism_cleanup" ? dism_cleanup(action)
                                  : action == "cleanmgr_full"
                                      ? cleanmgr_full(action)
                                      : runner_failure(action, "不支持的操作: " + action);
    out.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    return out;
}

void run_system_cleanup_command(app::CommandContext& ctx) {
    std::string action;
    if (!ctx.arg("action", action)) return;
    VLOG_INFO("[run_system_cleanup] 被调用", {"action", action});
    if (!is_cleanup_action(action)) {
        VLOG_WARN("[run_system_cleanup] 拒绝未知动作", {"action", action});
        return ctx.reject("不支持的操作: " + action);
    }
    auto elevated = platform::is_elevated();
    if (!elevated || !*elevated) {
        VLOG_WARN("[run_system_cleanup] 无管理员权限, action=" + action);
        return ctx.reject("该操作需要管理员权限，请以管理员身份运行后再试");
    }
    auto turn = take_clean_turn("[run_system_cleanup]");
    if (!turn) return ctx.reject(turn.error().message());
    engine::CleanWatch watch;
    auto outcome = ctx.run_blocking([action, &watch] {
        engine::CleanWatch::Bind bind(&watch);
        return execute_cleanup_action(action);
    });
    if (!outcome.ok()) return ctx.reject("清理任务执行失败: " + outcome.failure());
    const CleanupActionOutcomeDto& out = outcome.value();
    VLOG_INFO("[run_system_cleanup] 完成: action=" + action + ", success=" +
              (out.success ? "true" : "false") + ", duration_ms=" + std::to_string(out.duration_ms));
    ctx.resolve(to_json(out));
}

}  // namespace velmora::commands
