#include "engine/scan/scan_orchestrator.h"

#include <cstdio>
#include <thread>

#include "engine/safety/admission.h"
#include "engine/safety/safety_guard.h"
#include "engine/scan/app_scanner.h"
#include "engine/scan/deep_system_scanner.h"
#include "engine/scan/dir_space_scanner.h"
#include "engine/scan/download_scanner.h"
#include "engine/scan/duplicate_scanner.h"
#include "engine/scan/file_scanner.h"
#include "engine/scan/registry_scanner.h"
#include "engine/scan/system_scanner.h"
#include "engine/scan/vss_scanner.h"
#include "platform/elevated_launch.h"
#include "services/analytics.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::orchestrator";

using SteadyClock = std::chrono::steady_clock;

bool filter_empty_or_has(const ScanConfig& config, std::initializer_list<std::string_view> names) {
    if (config.category_filter.empty()) return true;
    for (const auto& entry : config.category_filter)
        for (auto name : names)
            if (entry == name) return true;
    return false;
}

uint64_t whole_ms(SteadyClock::duration d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

struct Started {
    std::string id;
    Task<Result<ScanCategory>> task;
};

}  // namespace

// ---- selection ---------------------------------------------------------------------------

ScannerList select_scanners(const ScanConfig& config, const SessionDeps& deps) {
    const bool system = is_system_drive(config.target_drive);
    ScannerList out;
    out.reserve(4);
    // 1. System scanner: always.
    out.push_back(std::make_unique<SystemScanner>());
    // 2. Application caches found by the rule library and by folder name.
    if (deps.rules && filter_empty_or_has(config, {"app_cache", "browser_cache"}))
        out.push_back(std::make_unique<AppScanner>(config.target_drive, deps.rules));
    // 3. Large files and empty folders.
    if (config.include_large_files && filter_empty_or_has(config, {"large_files"}))
        out.push_back(std::make_unique<FileScanner>(config.target_drive));
    // 4. Stale uninstall entries and leftovers of uninstalled software.
    if (system && deps.rules && filter_empty_or_has(config, {"registry", "uninstall_residue"}))
        out.push_back(std::make_unique<RegistryScanner>(deps.rules));
    // 5. Patch cache, page file and (later) the component store.
    if (system && filter_empty_or_has(config, {"deep_system"}))
        out.push_back(std::make_unique<DeepSystemScanner>(deps.app));
    // 6. Duplicate files in the profile.
    if (system && filter_empty_or_has(config, {"duplicate_files"}))
        out.push_back(std::make_unique<DuplicateFileScanner>());
    // 7. Older restore points.
    if (system && filter_empty_or_has(config, {"vss_shadows"})) out.push_back(std::make_unique<VssScanner>());
    // 8. Old downloads and installers.
    if (system && filter_empty_or_has(config, {"downloads"}))
        out.push_back(std::make_unique<DownloadScanner>());
    // 9. Where the profile's space goes (analysis only).
    if (system && filter_empty_or_has(config, {"dir_space"}))
        out.push_back(std::make_unique<DirSpaceScanner>());
    // 10. Folders worth moving to another drive (analysis only).
    if (system && config.include_migration && filter_empty_or_has(config, {"migrate_suggestion"}))
        out.push_back(std::make_unique<MigrationScanner>());
    return out;
}

bool waits_for_index(std::string_view id) {
    return id == "file" || id == "app" || id == "system" || id == "dir_space" || id == "duplicate";
}

bool index_prebuild_wanted(const ScanConfig& config, const ScannerList& scanners) {
    const bool system = is_system_drive(config.target_drive);
    for (const auto& s : scanners) {
        const auto id = s->id();
        if (id == "file" || id == "duplicate") return true;
        if (!system && id == "app") return true;
    }
    return false;
}

// ---- tasks -------------------------------------------------------------------------------

Result<ScanCategory> run_scanner_task(ProgressSender sender, const ScanContext& context,
                                      std::string_view scanner_id, Scanner& scanner) {
    if (context.cancelled()) {
        VLOG_INFO("ScanOrchestrator: scanner '" + std::string(scanner_id) +
                  "' skipped due to pre-start cancellation");
        ScanCategory empty;
        empty.id = std::string(scanner_id);
        empty.name = std::string(scanner_id);
        empty.icon = std::string(scanner_id);
        empty.risk_level = "safe";
        return empty;
    }
    return scanner.scan(context, sender);
    // The sending end is released when this task's copy goes away.
}

Status activate_usn_elevated(const CancelFlag& cancel, std::chrono::milliseconds limit) {
    auto exe = platform::current_executable_path();
    if (!exe) return Error("无法获取当前可执行文件路径");
    return run_activation_child(*exe, cancel, limit);
}

Status run_activation_child(const std::string& executable, const CancelFlag& cancel,
                            std::chrono::milliseconds limit) {
    auto child = platform::launch_elevated(executable, "--activate-usn");
    if (!child)
        return child.error().with_context(
            "启动 USN Journal 激活子进程失败（未获得管理员权限时可能是用户取消了 UAC 确认）");
    const auto began = SteadyClock::now();
    for (;;) {
        auto code = (*child)->try_exit_code();
        if (!code) return Error("GetExitCodeProcess 失败：无法读取激活子进程退出码");
        if (code->has_value()) {
            if (**code != 0) return Error("USN Journal 激活子进程退出码非零: " + std::to_string(**code));
            return ok_status();
        }
        // The wait is bounded and follows the scan's cancel flag; the child is left to finish.
        if (cancel && cancel->load()) return Error("扫描已取消，不再等待 USN Journal 激活子进程");
        if (SteadyClock::now() - began >= limit)
            return Error("等待 USN Journal 激活子进程超时（" + std::to_string(limit.count() / 1000) + "s）");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

PrebuildOutcome usn_pre_enumeration_task(const std::string& drive, EventEmitter& app,
                                         const std::string& session_id, SteadyClock::time_point started,
                                         const IndexBuilder& build, const UsnActivator& activate,
                                         const CancelFlag& cancel) {
    (void)emit_scan_progress(app, ScanProgressEvent{"orchestrator", session_id, 1.0, drive + "\\", 0, 0,
                                                    "正在建立全卷索引（USN 快路径）...", false});
    IndexBuildOutcome first = build ? build(drive, cancel)
                                    : IndexBuildOutcome(IndexBuildFailure{false, "volume index unavailable"});
    if (auto* built = std::get_if<BuiltIndex>(&first)) {
        VLOG_INFO("[PERF] 全卷索引预构建完成：" + std::to_string(built->records) +
                  " 条记录（file_sizes=" + (built->file_sizes ? "true" : "false") + "），耗时 " +
                  utils::format_duration(SteadyClock::now() - started));
        return {built->index, whole_ms(SteadyClock::now() - started)};
    }
    const auto& failure = std::get<IndexBuildFailure>(first);
    if (!failure.no_active_journal) {
        VLOG_WARN("ScanOrchestrator: volume index build failed. Scanners will fall back.",
                  {"error", failure.text});
        return {};
    }

    VLOG_WARN("ScanOrchestrator: no active USN Journal on '" + drive +
              "', requesting elevated activation...");
    Status activated = (cancel && cancel->load()) ? Status(Error("扫描已取消，跳过 USN Journal 激活"))
                       : activate                 ? activate(cancel)
                                                  : Status(Error("USN Journal activation unavailable"));
    if (!activated) {
        VLOG_WARN("ScanOrchestrator: elevated USN activation failed. Scanners will fall back.",
                  {"error", activated.error().full_text()});
        return {};
    }
    VLOG_INFO("ScanOrchestrator: elevated USN activation succeeded, retrying index build on '" + drive + "'");
    const auto retry_started = SteadyClock::now();
    IndexBuildOutcome retry = build(drive, cancel);
    if (auto* built = std::get_if<BuiltIndex>(&retry)) {
        VLOG_INFO("ScanOrchestrator: index build retry completed, " + std::to_string(built->records) +
                  " records in " + utils::format_seconds(SteadyClock::now() - retry_started) + "s");
        return {built->index, whole_ms(SteadyClock::now() - started)};
    }
    VLOG_WARN("ScanOrchestrator: index build retry failed. Scanners will fall back.",
              {"error", std::get<IndexBuildFailure>(retry).text});
    return {};
}

// ---- session -----------------------------------------------------------------------------

Result<ScanResult> run_scan_session(const ScanConfig& config, const CancelFlag& cancel,
                                    const SessionDeps& deps) {
    const auto started = SteadyClock::now();
    const std::string session_id = services::new_uuid_v4();
    VLOG_INFO("ScanOrchestrator: starting full scan session '" + session_id + "'");
    Executor& pool = *deps.blocking;
    EmitterRef app = deps.app;

    ScannerList scanners = deps.select ? deps.select(config, deps) : select_scanners(config, deps);
    const bool system = is_system_drive(config.target_drive);
    const uint32_t total = static_cast<uint32_t>(scanners.size());
    VLOG_INFO("ScanOrchestrator: " + std::to_string(total) + " scanners selected for execution (drive=" +
              config.target_drive + ", is_system=" + (system ? "true" : "false") + ")");

    std::optional<Task<PrebuildOutcome>> prebuild;
    if (index_prebuild_wanted(config, scanners)) {
        VLOG_INFO("ScanOrchestrator: pre-enumerating USN records on volume '" + config.target_drive +
                  "' in background (non-USN scanners start immediately)");
        prebuild = pool.spawn([drive = config.target_drive, app, session_id, started,
                               build = deps.build_index, activate = deps.activate_usn, cancel] {
            return usn_pre_enumeration_task(drive, *app, session_id, started, build, activate, cancel);
        });
    }

    auto [sender, receiver] = make_channel<ScanProgressEvent>();
    auto left_out = std::make_shared<LeftOutLog>();

    std::vector<std::shared_ptr<Scanner>> now_group, waiting;
    for (auto& s : scanners) (waits_for_index(s->id()) ? waiting : now_group).push_back(std::move(s));

    std::vector<Started> handles;
    handles.reserve(total);
    auto start = [&](std::shared_ptr<Scanner> scanner) {
        ScanContext context{config, cancel, session_id, left_out};
        std::string id(scanner->id());
        auto task = pool.spawn([tx = sender, context = std::move(context), id, scanner]() mutable {
            ProgressSender mine = std::move(tx);
            return run_scanner_task(std::move(mine), context, id, *scanner);
        });
        handles.push_back({std::move(id), std::move(task)});
    };
    for (auto& s : now_group) start(std::move(s));

    VolumeIndexRef index;
    std::optional<uint64_t> index_ready_ms;
    if (prebuild) {
        auto outcome = prebuild->wait();
        if (outcome.ok()) {
            index = outcome.value().index;
            index_ready_ms = outcome.value().ready_ms;
        } else {
            VLOG_ERROR("ScanOrchestrator: USN pre-enumeration task panicked", {"error", outcome.failure()});
        }
    }
    for (auto& s : waiting) {
        s->set_volume_index(index);
        start(std::move(s));
    }
    index.reset();  // the scanners hold it from here on

    sender.release();
    auto aggregation = pool.spawn([rx = std::make_shared<ProgressReceiver>(std::move(receiver)), app, cancel,
                                   total] { progress_aggregation_task(std::move(*rx), app, cancel, total); });
    if (auto done = aggregation.wait(); !done.ok())
        VLOG_ERROR("ScanOrchestrator: progress aggregation task panicked", {"error", done.failure()});

    const bool was_cancelled = cancel->load();

    std::vector<ScanCategory> kept;
    const auto join_started = SteadyClock::now();
    for (auto& h : handles) {
        const auto waited_from = SteadyClock::now();
        auto outcome = h.task.wait();
        if (!outcome.ok()) {
            VLOG_ERROR("ScanOrchestrator: scanner '" + h.id + "' thread panicked",
                       {"error", outcome.failure()});
            continue;
        }
        Result<ScanCategory>& r = outcome.value();
        if (!r.ok()) {
            VLOG_ERROR("ScanOrchestrator: scanner '" + h.id + "' returned error",
                       {"error", r.error().full_text()});
            continue;
        }
        VLOG_INFO("[PERF] scanner '" + h.id + "' 完成耗时 " +
                  utils::format_duration(SteadyClock::now() - waited_from) + "：" +
                  std::to_string(r->items.size()) + " items, " + std::to_string(r->total_bytes) + " bytes");
        kept.push_back(std::move(r).value());
    }
    VLOG_INFO("[PERF] 各扫描器线程 join 收集总耗时 " +
              utils::format_duration(SteadyClock::now() - join_started) +
              "（扫描器数: " + std::to_string(handles.size()) + "）");

    // Offer only what the clean would take: the same agreement test and guard, once per item.
    const auto admit_started = SteadyClock::now();
    const SafetyGuard guard = SafetyGuard::create();
    const RuleEngine no_rules({}, "", "");
    const size_t refused = admit_scan_items(kept, deps.rules ? *deps.rules : no_rules, guard, *left_out);
    VLOG_INFO("[PERF] 清理条件校验耗时 " + utils::format_duration(SteadyClock::now() - admit_started) +
              "（未列出 " + std::to_string(refused) + " 项）");

    const auto merge_started = SteadyClock::now();
    std::vector<ScanCategory> merged = merge_and_dedup(std::move(kept), left_out.get());
    left_out->finish();
    VLOG_INFO("[PERF] merge_and_dedup 合并去重耗时 " +
              utils::format_duration(SteadyClock::now() - merge_started) +
              "（合并后分类数: " + std::to_string(merged.size()) + "）");

    ScanResult result;
    uint64_t found_bytes = 0;
    for (const auto& c : merged) {
        utils::add_saturating(result.total_bytes, c.total_bytes);
        result.total_items = add_wrapping(result.total_items, c.items.size());
        if (!is_info_category(c.id)) utils::add_saturating(found_bytes, c.total_bytes);
    }
    result.scan_duration_ms = whole_ms(SteadyClock::now() - started);
    result.categories = std::move(merged);
    result.session_id = session_id;
    result.was_cancelled = was_cancelled;

    Status final_sent = emit_scan_progress(
        *app, ScanProgressEvent{"orchestrator", session_id, 100.0, "", result.total_items, found_bytes,
                                was_cancelled ? "扫描已取消" : "扫描完成", true});
    if (!final_sent)
        VLOG_WARN("ScanOrchestrator: failed to emit final progress event",
                  {"error", final_sent.error().full_text()});

    std::string index_part = "，USN预枚举 未启用";
    if (index_ready_ms) {
        const double base = result.scan_duration_ms == 0 ? 1.0 : static_cast<double>(result.scan_duration_ms);
        index_part = "，USN预枚举 " + one_decimal(static_cast<double>(*index_ready_ms) / base * 100.0) + "%";
    }
    VLOG_INFO("[PERF] 扫描会话 '" + session_id + "' 总耗时 " + std::to_string(result.scan_duration_ms) +
              "ms — " + std::to_string(result.categories.size()) + " 分类, " +
              std::to_string(result.total_items) + " 项, " + std::to_string(result.total_bytes) + " 字节" +
              index_part + (was_cancelled ? " (已取消)" : ""));
    return result;
}

}  // namespace velmora::engine
