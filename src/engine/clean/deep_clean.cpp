#include "engine/clean/deep_clean.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/clean/clean_progress.h"
#include "engine/clean/tool_runner.h"
#include "engine/clean/windows_tools.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/scan/dism_cache.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/dism_cache_path.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::deep_clean";

// An exit code as the messages print it.
std::string some(int32_t code) {
    return "Some(" + std::to_string(code) + ")";
}

uint64_t gain(uint64_t before, uint64_t after) {
    return after > before ? after - before : 0;
}

// The system drive without a trailing backslash.
std::string drive_for_tools() {
    std::string drive = system_drive();
    while (!drive.empty() && drive.back() == '\\') drive.pop_back();
    return drive;
}

void phase(const DeepCleanRun& run, std::string_view text) {
    if (run.app) emit_deep_clean_phase(run.app, run.target_path, text);
}

ToolProgress tool_progress(const DeepCleanRun& run) {
    if (!run.app) return nullptr;
    return [&run](const std::string& line) { emit_deep_clean_phase(run.app, run.target_path, line); };
}

size_t count_occurrences(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool is_absolute(std::string_view p) {
    return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Starts the services again when it goes out of scope, whatever happened in between.
class ServicesRestart {
public:
    ServicesRestart(const std::string& net, std::vector<std::string_view> services)
        : net_(net), services_(std::move(services)) {}
    ~ServicesRestart() {
        for (auto s : services_) start_service(net_, std::string(s));
    }
    ServicesRestart(const ServicesRestart&) = delete;
    ServicesRestart& operator=(const ServicesRestart&) = delete;

private:
    const std::string& net_;
    std::vector<std::string_view> services_;
};

// The tools act on the system drive as a whole, so the target must name the place its id stands
// for, as the scan reports it; any other path was not found by a scan and runs no tool.
bool names_its_place(const CleanTarget& target) {
    std::vector<std::string> places = location_paths_for(target.rule_id, LocationBases::read());
    const std::string drive = drive_for_tools();
    if (target.rule_id == "winsxs-component-store")
        places.push_back(drive + "\\Windows\\WinSxS");
    else if (target.rule_id == "vss-delete-old" || target.rule_id == "vss-resize-quota")
        places.push_back(drive + "\\System Volume Information");
    const std::string given = utils::winpath::normalize_for_compare(target.path);
    for (const auto& place : places)
        if (utils::winpath::normalize_for_compare(place) == given) return true;
    VLOG_WARN("清理目标与规则不符，拒绝删除", {"path", target.path}, {"rule_id", target.rule_id});
    return false;
}

DeleteOutcome refused() {
    DeleteOutcome entry;
    entry.result = CleanResult::Skipped;
    entry.skip_reason = SkipReason::SystemProtected;
    return entry;
}

DeepCleanRun run_of(const SpecialTargetContext& context) {
    DeepCleanRun run;
    run.target_path = context.target.path;
    run.app = context.app;
    return run;
}

}  // namespace

DeepCleanTools DeepCleanTools::defaults() {
    // DISM as the analysis and the system clean-up start it (the tool settings may name another).
    const std::string dism = system_tool_settings().dism_program;
    return DeepCleanTools{dism.empty() ? system32_exe_path("Dism.exe") : dism,
                          system32_exe_path("vssadmin.exe"), system_folder_exe_path("net.exe"),
                          system_folder_exe_path("powercfg.exe")};
}

DeepCleanOutcome clean_component_store(const DeepCleanRun& run) {
    const uint64_t before = system_drive_free_space();
    phase(run, "正在清理组件存储（DISM），可能需要数分钟…");
    VLOG_INFO("DeepClean: 启动 WinSxS 组件存储清理 (DISM /StartComponentCleanup)");
    auto r = run_command_with_timeout(
        run.tools.dism, {"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/LogLevel", "1"},
        run.dism_timeout_secs, std::nullopt, tool_progress(run));
    if (r.kind == CommandRunResult::Kind::SpawnFailed) {
        VLOG_WARN("DeepClean: 无法启动 DISM", {"error", r.spawn_error.message()});
        return DeepCleanOutcome::failure("无法启动 DISM 工具：" + r.spawn_error.message());
    }
    if (r.kind == CommandRunResult::Kind::TimedOut) {
        VLOG_WARN("DeepClean: DISM 执行超时，已强制结束");
        return DeepCleanOutcome::failure("组件存储清理超时（超过 45 分钟），已中止");
    }
    if (r.kind == CommandRunResult::Kind::OutputTooLarge)
        return DeepCleanOutcome::failure(platform::output_overflow_warning("DISM"));
    const uint64_t after = system_drive_free_space();
    const uint64_t freed = gain(before, after);
    if (r.exit_code == 0 || r.exit_code == 3010) {
        // The stored analysis describes the store before this clean-up: the next scan measures again.
        invalidate_dism_cache(utils::dism_cache_path());
        VLOG_INFO("DeepClean: WinSxS 清理完成，释放 " + std::to_string(freed) + " 字节");
        return {"组件存储清理完成，已释放空间（DISM 退出码 " + some(r.exit_code) + "）", freed, true};
    }
    VLOG_WARN("DeepClean: DISM 退出码 " + some(r.exit_code));
    return {"DISM 退出码 " + some(r.exit_code) + "，可能需管理员权限或稍后重试", freed, after > before};
}

DeepCleanOutcome delete_old_shadow_copies(const DeepCleanRun& run) {
    const std::string drive = drive_for_tools();
    auto listing = run_command_with_timeout(run.tools.vssadmin, {"list", "shadows", "/for=" + drive},
                                            kVssadminTimeoutSecs);
    // A listing that did not run to a clean end says nothing about how many copies there are.
    if (listing.kind == CommandRunResult::Kind::SpawnFailed) {
        VLOG_WARN("DeepClean: 枚举卷影副本失败", {"error", listing.spawn_error.message()});
        return DeepCleanOutcome::failure("无法枚举还原点，未删除任何还原点");
    }
    if (listing.kind == CommandRunResult::Kind::TimedOut) {
        VLOG_WARN("DeepClean: 枚举卷影副本超时，已强制结束");
        return DeepCleanOutcome::failure("无法枚举还原点，未删除任何还原点");
    }
    if (listing.kind == CommandRunResult::Kind::OutputTooLarge)
        return DeepCleanOutcome::failure("无法枚举还原点，未删除任何还原点");
    if (listing.exit_code != 0) {
        VLOG_WARN("DeepClean: 枚举卷影副本失败，退出码 " + some(listing.exit_code));
        return DeepCleanOutcome::failure("无法枚举还原点，未删除任何还原点");
    }
    const size_t count = count_occurrences(listing.output, kShadowCopyVolumeMarker);
    VLOG_INFO("DeepClean: 枚举到 " + std::to_string(count) + " 个卷影副本");
    if (count <= 1)
        return {"无需删除：当前仅 " + std::to_string(count) + " 个还原点，已在保留范围内", 0, true};

    const size_t n = count - 1;
    const uint64_t before = system_drive_free_space();
    VLOG_INFO("DeepClean: 开始删除 " + std::to_string(n) + " 个旧还原点（保留最新 1 个）");
    size_t deleted = 0;
    for (size_t k = 1; k <= n; ++k) {
        phase(run, "正在删除旧还原点 " + std::to_string(k) + "/" + std::to_string(n) + "…");
        auto r =
            run_command_with_timeout(run.tools.vssadmin, {"delete", "shadows", "/for=" + drive, "/oldest"},
                                     kVssadminTimeoutSecs, std::string("y\r\n"));
        if (r.kind == CommandRunResult::Kind::SpawnFailed) {
            VLOG_WARN("DeepClean: vssadmin 执行异常", {"error", r.spawn_error.message()});
            break;
        }
        if (r.kind == CommandRunResult::Kind::TimedOut) {
            VLOG_WARN("DeepClean: vssadmin 删除还原点超时，已强制结束");
            break;
        }
        if (r.kind == CommandRunResult::Kind::OutputTooLarge) break;
        if (r.exit_code == 0) {
            ++deleted;
            continue;
        }
        VLOG_WARN("DeepClean: vssadmin 删除第 " + std::to_string(k) + " 个还原点退出码 " + some(r.exit_code));
        if (k >= 2 && deleted == 0) break;
    }
    const uint64_t freed = gain(before, system_drive_free_space());
    if (deleted > 0) {
        VLOG_INFO("DeepClean: 已删除 " + std::to_string(deleted) + " 个旧还原点，释放 " +
                  std::to_string(freed) + " 字节");
        return {"已删除 " + std::to_string(deleted) + " 个旧还原点，保留最新 1 个", freed, true};
    }
    return DeepCleanOutcome::failure("未能删除还原点（可能需管理员权限或无系统保护）");
}

uint64_t purge_dir_contents(std::string_view dir) {
    auto entries = platform::list_directory(dir);
    if (!entries) return 0;
    uint64_t removed = 0;
    for (const auto& e : *entries) {
        const auto& a = e.info.attributes;
        const DeleteOutcome outcome =
            a.is_directory && !a.is_reparse_point ? remove_dir_tree(e.path) : delete_file_entry(e.path);
        if (outcome.succeeded()) utils::add_saturating(removed, outcome.freed_bytes);
    }
    return removed;
}

DeepCleanOutcome clean_windows_update_download(const DeepCleanRun& run) {
    const uint64_t before = system_drive_free_space();
    // The same variable the place test read: the folders purged are the ones it checked.
    const std::optional<std::string> windir = LocationBases::read().system_root;
    if (windir->empty() || !is_absolute(*windir)) return DeepCleanOutcome::failure("无法定位 Windows 目录");
    uint64_t sum = 0;
    {
        phase(run, "正在停止 Windows Update 相关服务…");
        for (auto s : kWindowsUpdateServices) stop_service(run.tools.net, std::string(s));
        ServicesRestart start_again(run.tools.net,
                                    {std::begin(kWindowsUpdateServices), std::end(kWindowsUpdateServices)});
        phase(run, "正在清理更新下载缓存…");
        for (const std::string& dir :
             {*windir + "\\SoftwareDistribution\\Download", *windir + "\\System32\\catroot2"}) {
            auto info = platform::symlink_metadata(dir);
            if (info && info->attributes.is_directory && !info->attributes.is_reparse_point)
                sum += purge_dir_contents(dir);
        }
        phase(run, "正在重启 Windows Update 服务…");
    }
    const uint64_t freed = std::max(gain(before, system_drive_free_space()), sum);
    VLOG_INFO("DeepClean: Windows Update 深度清理完成，释放 " + std::to_string(freed) + " 字节");
    return {"已清理更新下载缓存与组件目录，并重启更新服务", freed, true};
}

DeepCleanOutcome clean_delivery_optimization(const DeepCleanRun& run) {
    const uint64_t before = system_drive_free_space();
    uint64_t sum = 0;
    {
        phase(run, "正在停止传递优化服务…");
        stop_service(run.tools.net, std::string(kDeliveryOptimizationService));
        ServicesRestart start_again(run.tools.net, {kDeliveryOptimizationService});
        auto info = platform::symlink_metadata(kDeliveryOptimizationCache);
        if (info && info->attributes.is_directory && !info->attributes.is_reparse_point) {
            phase(run, "正在清理传递优化缓存…");
            sum = purge_dir_contents(kDeliveryOptimizationCache);
        }
    }
    const uint64_t freed = std::max(gain(before, system_drive_free_space()), sum);
    VLOG_INFO("DeepClean: 传递优化缓存清理完成，释放 " + std::to_string(freed) + " 字节");
    return {"已清理传递优化缓存", freed, true};
}

DeepCleanOutcome resize_shadow_storage(const DeepCleanRun& run) {
    const uint64_t before = system_drive_free_space();
    const std::string drive = drive_for_tools();
    phase(run, "正在调整还原点存储配额…");
    VLOG_INFO("DeepClean: 开始收敛卷影副本存储上限 (/maxsize=2GB)");
    auto r = run_command_with_timeout(
        run.tools.vssadmin, {"resize", "shadowstorage", "/for=" + drive, "/on=" + drive, "/maxsize=2GB"},
        kVssadminTimeoutSecs);
    if (r.kind == CommandRunResult::Kind::SpawnFailed) {
        VLOG_WARN("DeepClean: 无法启动 vssadmin resize", {"error", r.spawn_error.message()});
        return DeepCleanOutcome::failure("无法执行 vssadmin：" + r.spawn_error.message());
    }
    if (r.kind == CommandRunResult::Kind::TimedOut) {
        VLOG_WARN("DeepClean: vssadmin resize 超时，已强制结束");
        return DeepCleanOutcome::failure("调整还原点存储上限超时，已中止");
    }
    if (r.kind == CommandRunResult::Kind::OutputTooLarge)
        return DeepCleanOutcome::failure(platform::output_overflow_warning("vssadmin"));
    if (r.exit_code != 0) {
        VLOG_WARN("DeepClean: vssadmin resize 失败（退出码 " + some(r.exit_code) + "）");
        return DeepCleanOutcome::failure("调整还原点存储上限失败（可能需管理员权限或系统保护未开启）");
    }
    const uint64_t freed = gain(before, system_drive_free_space());
    VLOG_INFO("DeepClean: 卷影副本存储上限已收敛至 2GB，立即释放 " + std::to_string(freed) + " 字节");
    return {"还原点存储上限已调整为 2GB，超出部分的空间将逐步释放", freed, true};
}

DeleteOutcome deep_clean_entry(const DeepCleanOutcome& outcome) {
    VLOG_INFO("深度清理操作完成", {"success", outcome.success}, {"freed", outcome.freed_bytes},
              {"message", outcome.message});
    DeleteOutcome entry;
    if (outcome.freed_bytes != 0 || outcome.success) {
        entry.freed_bytes = outcome.freed_bytes;
        return entry;
    }
    entry.result = CleanResult::Skipped;
    entry.skip_reason = SkipReason::Unknown;
    return entry;
}

DeleteOutcome run_component_store_clean(const SpecialTargetContext& context) {
    if (!names_its_place(context.target)) return refused();
    return deep_clean_entry(clean_component_store(run_of(context)));
}
DeleteOutcome run_old_shadow_copy_delete(const SpecialTargetContext& context) {
    if (!names_its_place(context.target)) return refused();
    return deep_clean_entry(delete_old_shadow_copies(run_of(context)));
}
DeleteOutcome run_windows_update_clean(const SpecialTargetContext& context) {
    if (!names_its_place(context.target)) return refused();
    return deep_clean_entry(clean_windows_update_download(run_of(context)));
}
DeleteOutcome run_delivery_optimization_clean(const SpecialTargetContext& context) {
    if (!names_its_place(context.target)) return refused();
    return deep_clean_entry(clean_delivery_optimization(run_of(context)));
}
DeleteOutcome run_shadow_storage_resize(const SpecialTargetContext& context) {
    if (!names_its_place(context.target)) return refused();
    return deep_clean_entry(resize_shadow_storage(run_of(context)));
}

}  // namespace velmora::engine
