#include "commands/clean.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/command_context.h"
#include "app/runtime.h"
#include "commands/system.h"
#include "engine/clean/clean_model.h"
#include "engine/clean/clean_stage.h"
#include "engine/clean/clean_watch.h"
#include "engine/safety/safety_guard.h"
#include "services/analytics.h"
#include "services/rule_update.h"
#include "utils/duration_text.h"
#include "utils/log.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::clean";

using SteadyClock = std::chrono::steady_clock;

// At most this many free bytes on C: turn the emergency strategy on (one byte under 2 GiB).
constexpr uint64_t kEmergencyFreeBytes = 2'147'483'647;

constexpr std::string_view kEmptyTargets = "清理目标列表为空，请先执行扫描";

// How often the end of the program looks at the running clean's step while it waits.
constexpr std::chrono::milliseconds kWatchPoll{500};

// The one clean that may run, and whether cleans are still accepted (not once the program ends).
struct CleanGate {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    bool closed = false;
};

CleanGate& gate() {
    // Never destroyed: a clean still running when the process ends may touch it to the last.
    static auto* g = new CleanGate;
    return *g;
}

std::string gigabytes_text(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1073741824.0);
    return buf;
}

Result<std::shared_ptr<const engine::RuleEngine>> load_clean_rules() {
    auto service = services::RuleUpdateService::create();
    if (!service) return Error("规则服务初始化失败: " + service.error().full_text());
    auto rules = service->load_rule_engine();
    if (!rules) return Error("规则加载失败: " + rules.error().full_text());
    return std::move(rules).value();
}

// The body of one call: the report, or the message to reject with. The running state ends
// before the caller answers, so a call made right after the answer is not refused.
Result<Json> clean_body(app::CommandContext& ctx, std::vector<engine::CleanTarget> targets) {
    const auto command_started = SteadyClock::now();
    VLOG_INFO("[execute_clean] 被调用, 参数: targets_count=" + std::to_string(targets.size()));
    if (targets.empty()) {
        VLOG_ERROR("[execute_clean] 错误: 清理目标列表为空");
        return Error(std::string(kEmptyTargets));
    }

    // A second call (a retry after the page gave up waiting, or another program's clean) would
    // race this one over the same targets and leave a second log and history row. Held until the
    // log and the history row are written.
    auto turn = take_clean_turn("[execute_clean]");
    if (!turn) return turn.error();

    const auto rules_started = SteadyClock::now();
    auto rules = load_clean_rules();
    if (!rules) {
        VLOG_ERROR("[execute_clean] 错误", {"error", rules.error().message()});
        return Error(rules.error().message());
    }
    VLOG_INFO("[PERF] [execute_clean] 规则引擎加载耗时 " +
              utils::format_duration(SteadyClock::now() - rules_started));

    auto before = query_disk_space("C:\\");
    bool emergency = false;
    if (!before) {
        VLOG_WARN("[execute_clean] 读取 C 盘剩余空间失败，紧急策略未启用",
                  {"error", before.error().full_text()});
    } else if (before->free_bytes <= kEmergencyFreeBytes) {
        emergency = true;
        VLOG_WARN("[execute_clean] C 盘剩余空间 " + gigabytes_text(before->free_bytes) +
                  " GB（< 2GB），启用紧急清理策略");
    }

    auto guard = std::make_shared<const engine::SafetyGuard>(engine::SafetyGuard::create());

    engine::CleanStageDeps deps;
    deps.app = ctx.app().emitter();
    deps.blocking = &app::shell_runtime().blocking;
    auto stage = engine::run_clean_stage(std::move(targets), *rules, std::move(guard), emergency, deps);
    if (!stage) {
        const engine::CleanError& error = stage.error();
        VLOG_ERROR("[execute_clean] 错误", {"error", error.display()});
        return Error(error.kind == engine::CleanError::Kind::NoTargets
                         ? std::string(kEmptyTargets)
                         : "清理失败：文件被占用或发生内部错误");
    }
    engine::CleanReport report = std::move(stage).value();

    auto after = query_disk_space("C:\\");
    if (before && after) {
        report.actual_freed_bytes =
            before->used_bytes > after->used_bytes ? before->used_bytes - after->used_bytes : 0;
        VLOG_INFO("[execute_clean] 实际释放空间: " + std::to_string(*report.actual_freed_bytes) +
                  " 字节（估算 " + std::to_string(report.freed_bytes) + " 字节）");
    } else {
        VLOG_INFO("[execute_clean] 无法测量磁盘空间，跳过实际释放量统计");
    }

    VLOG_INFO("[PERF] [execute_clean] 清理完成: 释放 " + std::to_string(report.freed_bytes) + " 字节, 清理 " +
              std::to_string(report.items_count) + " 项, 跳过 " + std::to_string(report.skipped.size()) +
              " 项, 执行器耗时 " + std::to_string(report.duration_ms) + "ms, 命令层总耗时 " +
              utils::format_duration(SteadyClock::now() - command_started));

    // Keys in alphabetical order.
    Json meta = Json::object();
    if (report.actual_freed_bytes) meta["actual_freed_bytes"] = *report.actual_freed_bytes;
    meta["duration_ms"] = report.duration_ms;
    meta["freed_bytes"] = report.freed_bytes;
    meta["items_count"] = report.items_count;
    meta["skipped_count"] = report.skipped.size();
    services::track_event("clean_completed", std::move(meta));

    return engine::to_json(report);
}

}  // namespace

void execute_clean(app::CommandContext& ctx) {
    std::vector<engine::CleanTarget> targets;
    if (!ctx.arg("targets", targets)) return;
    auto answer = clean_body(ctx, std::move(targets));
    if (!answer) return ctx.reject(answer.error().message());
    ctx.resolve(std::move(answer).value());
}

Result<std::unique_ptr<CleanTurn>> take_clean_turn(std::string_view who) {
    const std::string prefix(who);
    auto turn = std::make_unique<CleanTurn>();
    if (turn->slot.admission() == CleanSlot::Admission::Closed) {
        VLOG_ERROR(prefix + " 错误: 程序正在退出，不再开始清理");
        return Error("程序正在退出，清理未开始");
    }
    if (!turn->slot.held()) {
        VLOG_ERROR(prefix + " 错误: 已有清理任务正在进行中");
        return Error("已有清理任务正在进行中，请等待完成后重试");
    }
    auto lock = platform::try_take_clean_lock();
    if (!lock) {
        VLOG_ERROR(prefix + " 错误: 无法获取清理锁", {"error", lock.error().full_text()});
        return Error("无法确认是否有其他清理在进行，清理未开始: " + lock.error().full_text());
    }
    if (!*lock) {
        VLOG_ERROR(prefix + " 错误: 另一个 Velmora 正在清理");
        return Error("另一个 Velmora 正在清理，请稍后再试");
    }
    turn->machine_lock = std::move(*lock);
    return turn;
}

CleanSlot::CleanSlot() {
    CleanGate& g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed) {
        admission_ = Admission::Closed;
    } else if (g.running) {
        admission_ = Admission::Busy;
    } else {
        g.running = true;
        admission_ = Admission::Held;
    }
}

CleanSlot::~CleanSlot() {
    if (!held()) return;
    CleanGate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.running = false;
    }
    g.ended.notify_all();
}

bool clean_running() {
    CleanGate& g = gate();
    std::lock_guard lock(g.mutex);
    return g.running;
}

bool close_cleans_and_wait() {
    CleanGate& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    while (g.running) {
        // A clean between its steps (before its executor) has no deadline: it is waited for.
        const auto deadline = engine::running_clean_deadline();
        if (deadline && SteadyClock::now() >= *deadline) return false;
        const auto next = SteadyClock::now() + kWatchPoll;
        g.ended.wait_until(lock, deadline ? std::min(next, *deadline) : next);
    }
    return true;
}

void reopen_cleans_for_tests() {
    CleanGate& g = gate();
    std::lock_guard lock(g.mutex);
    g.closed = false;
}

}  // namespace velmora::commands
