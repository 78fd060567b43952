#include "commands/scan.h"

#include <atomic>
#include <chrono>

#include "app/runtime.h"
#include "commands/scan_wiring.h"
#include "engine/scan/scan_orchestrator.h"
#include "engine/scan/scan_progress.h"
#include "services/analytics.h"
#include "services/app_data.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::scan";

using SteadyClock = std::chrono::steady_clock;

// A list as the entry log line shows it: ["C:\\", "D:\\"].
std::string list_text(const std::vector<std::string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : list[i]) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

// Ends the running state however the command body ends (also when it unwinds).
class RunningScan {
public:
    RunningScan() = default;
    ~RunningScan() { release(); }
    RunningScan(const RunningScan&) = delete;
    RunningScan& operator=(const RunningScan&) = delete;
    void release() {
        if (held_) engine::scan_state().finish();
        held_ = false;
    }

private:
    bool held_ = true;
};

std::atomic<ScanStartedHook> scan_started_hook{nullptr};

}  // namespace

void set_scan_started_hook(ScanStartedHook hook) {
    scan_started_hook.store(hook);
}

void start_scan(app::CommandContext& ctx) {
    std::optional<engine::ScanConfig> requested;
    if (!ctx.optional_arg("config", requested)) return;
    engine::ScanConfig config = requested.value_or(engine::ScanConfig{});

    const auto command_started = SteadyClock::now();
    VLOG_INFO("[start_scan] 被调用", {"target_paths", list_text(config.target_paths)},
              {"category_filter", list_text(config.category_filter)},
              {"include_large_files", config.include_large_files});

    if (!utils::winpath::is_drive_text(config.target_drive)) {
        VLOG_ERROR("[start_scan] 错误: 目标驱动器无效", {"drive", config.target_drive});
        return ctx.reject("扫描失败：目标驱动器无效: " + config.target_drive);
    }
    // A root such as "C:\" names the same drive as "C:", the form everything below compares and joins.
    if (config.target_drive.size() == 3) config.target_drive.pop_back();

    // Taking the running state also clears any earlier cancel request, in one step.
    if (!engine::scan_state().try_start()) {
        VLOG_ERROR("[start_scan] 错误: 已有扫描任务正在进行中");
        return ctx.reject("已有扫描任务正在进行中，请等待完成或取消后重试");
    }
    RunningScan running;
    if (ScanStartedHook hook = scan_started_hook.load()) hook();

    services::track_event("scan_started");

    const auto rules_started = SteadyClock::now();
    auto rules = load_scan_rules();
    if (!rules) {
        VLOG_ERROR("[start_scan] 错误: 规则引擎初始化失败", {"error", rules.error().full_text()});
        running.release();  // before the answer: a scan started upon it must not find this one running
        // A file of the program's own it refuses to use stays until removed: the answer names it.
        if (auto refused = services::app_data::refused_own_file_text(rules.error()))
            return ctx.reject("扫描失败：" + *refused);
        return ctx.reject("扫描失败：规则库加载异常，请重启应用");
    }
    VLOG_INFO("[PERF] [start_scan] 规则引擎初始化耗时 " +
              utils::format_duration(SteadyClock::now() - rules_started));

    engine::CancelFlag cancel = engine::make_cancel_flag();
    Result<engine::ScanResult> outcome = Error("scan did not run");
    {
        engine::CancelWatcher watcher(cancel);
        engine::SessionDeps deps;
        deps.app = ctx.app().emitter();
        deps.blocking = &app::shell_runtime().blocking;
        deps.rules = *rules;
        deps.build_index = &build_scan_index;
        deps.activate_usn = [](const engine::CancelFlag& flag) {
            return engine::activate_usn_elevated(flag);
        };
        outcome = engine::run_scan_session(config, cancel, deps);
        watcher.stop();
    }
    running.release();

    if (!outcome) {
        VLOG_ERROR("[start_scan] 错误: 扫描执行失败", {"error", outcome.error().full_text()});
        return ctx.reject("扫描失败：" + outcome.error().full_text());
    }
    const engine::ScanResult& result = *outcome;
    VLOG_INFO("[PERF] [start_scan] 扫描完成: " + std::to_string(result.categories.size()) + " 个分类, " +
              std::to_string(result.total_items) + " 个项目, " + std::to_string(result.total_bytes) +
              " 字节, 引擎耗时 " + std::to_string(result.scan_duration_ms) + "ms, 命令层总耗时 " +
              utils::format_duration(SteadyClock::now() - command_started));
    if (!result.was_cancelled) {
        Json meta = Json::object();
        meta["scan_duration_ms"] = result.scan_duration_ms;
        meta["total_items"] = result.total_items;
        meta["total_bytes"] = result.total_bytes;
        services::track_event("scan_completed", std::move(meta));
    }
    ctx.resolve(engine::to_json(result));
}

void cancel_scan(app::CommandContext& ctx) {
    engine::cancel_scan(&ctx.app());
    ctx.resolve(nullptr);
}

}  // namespace velmora::commands
