#include "engine/clean/clean_stage.h"

#include <chrono>
#include <mutex>

#include "engine/clean/clean_executor.h"
#include "engine/clean/clean_log.h"
#include "engine/clean/clean_progress.h"
#include "engine/clean/clean_watch.h"
#include "engine/safety/safety_guard.h"
#include "utils/log.h"
#include "utils/throttle.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

std::mutex g_hook_mutex;
std::function<void()> g_start_hook;

void run_start_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_start_hook;
    }
    if (hook) hook();
}

uint64_t whole_ms_since(std::chrono::steady_clock::time_point began) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count());
}

CleanOutcome outcome_of(const std::vector<CleanLogEntry>& entries, uint64_t freed_bytes, uint32_t items_count,
                        const std::string& started_at, const std::string& completed_at,
                        uint64_t duration_ms) {
    CleanOutcome outcome;
    outcome.entries = entries;
    for (const auto& e : entries)
        if (e.result == CleanResult::Skipped || e.result == CleanResult::Failed) outcome.skipped.push_back(e);
    outcome.started_at = started_at;
    outcome.completed_at = completed_at;
    outcome.total_freed_bytes = freed_bytes;
    outcome.duration_ms = duration_ms;
    outcome.items_count = items_count;
    outcome.skipped_count = static_cast<uint32_t>(outcome.skipped.size());
    return outcome;
}

}  // namespace

void set_clean_start_hook_for_tests(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_start_hook = std::move(hook);
}

Result<CleanReport, CleanError> run_clean_stage(std::vector<CleanTarget> targets,
                                                std::shared_ptr<const RuleEngine> rules,
                                                std::shared_ptr<const SafetyGuard> guard, bool emergency,
                                                const CleanStageDeps& deps) {
    CleanReport report;
    report.started_at = rfc3339_local_now();
    const auto began = std::chrono::steady_clock::now();
    VLOG_INFO("开始执行清理操作", {"target_count", targets.size()}, {"emergency", emergency});
    if (emergency) VLOG_WARN("紧急清理策略已启用：C 盘剩余空间不足 2GB，recycle 模式一律按永久删除执行");
    if (targets.empty()) {
        VLOG_WARN("清理目标列表为空");
        return CleanError::no_targets();
    }

    run_start_hook();
    // From here the end of the program waits for this clean, step by step.
    CleanWatch watch;
    watch.set_recorder([started_at = report.started_at, began](const FinishedTargets& finished) {
        record_clean_outcome(outcome_of(finished.entries, finished.freed_bytes, finished.items_count,
                                        started_at, rfc3339_local_now(), whole_ms_since(began)));
    });
    // One gate for the whole run: the executor's events and the final flush.
    utils::Throttle throttle(deps.app, *deps.clock);
    auto ran = deps.blocking->run_and_wait([&, targets = std::move(targets)] {
        CleanWatch::Bind bind(&watch);
        return run_clean_targets(targets, *rules, *guard, deps.app, emergency, throttle);
    });
    if (!ran.ok()) return CleanError::internal("阻塞任务异常退出: " + ran.failure());
    CleanRunOutput run = std::move(ran).value();

    report.duration_ms = whole_ms_since(began);
    report.finished_at = rfc3339_local_now();
    VLOG_INFO("清理操作完成", {"freed_bytes", run.freed_bytes}, {"items_count", run.items_count},
              {"skipped_count", run.skipped.size()}, {"duration_ms", report.duration_ms});

    // Unless the end of the program has recorded what was finished already.
    if (watch.claim_record()) {
        CleanOutcome outcome = outcome_of(run.entries, run.freed_bytes, run.items_count, report.started_at,
                                          report.finished_at, report.duration_ms);
        (void)deps.blocking->run_and_wait([outcome = std::move(outcome)] { record_clean_outcome(outcome); });
    }

    flush_final_clean_progress(throttle, run.freed_bytes);

    report.freed_bytes = run.freed_bytes;
    report.items_count = run.items_count;
    report.skipped = std::move(run.skipped);
    report.restart_bytes = run.restart_bytes;
    report.failed_file_counts = failed_file_counts(run.entries);
    return report;
}

}  // namespace velmora::engine
