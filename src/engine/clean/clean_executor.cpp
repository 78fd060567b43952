#include "engine/clean/clean_executor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "engine/clean/checked_walk.h"
#include "engine/clean/clean_watch.h"
#include "engine/clean/duplicate_keep.h"
#include "engine/clean/restart_places.h"
#include "engine/clean/special_routines.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/scan/file_scanner.h"
#include "platform/checked_delete.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/unicode.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/process_check.h"
#include "utils/reboot_delete.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"
#include "utils/unicode_text.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kDuplicateFileId = "duplicate-file";

int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
}

DeleteOutcome outcome_of(CleanResult result, std::optional<SkipReason> reason, uint64_t freed = 0) {
    DeleteOutcome o;
    o.result = result;
    o.skip_reason = reason;
    o.freed_bytes = freed;
    return o;
}

DeleteOutcome skipped(SkipReason reason) {
    return outcome_of(CleanResult::Skipped, reason);
}

DeleteOutcome success(uint64_t freed) {
    return outcome_of(CleanResult::Success, std::nullopt, freed);
}

// The last path component (the whole path when there is none).
std::string file_name_part(const std::string& path) {
    auto parts = utils::winpath::components(path);
    if (parts.empty()) return path;
    return std::string(parts.back());
}

std::string targets_text(const std::vector<CleanTarget>& targets) {
    std::string out;
    for (size_t i = 0; i < targets.size() && i < 20; ++i) {
        if (i) out += " | ";
        out += targets[i].path;
    }
    return out;
}

void log_redirect(std::string_view path, const DeleteOutcome& o) {
    VLOG_WARN("删除前复核发现路径指向其他位置，拒绝删除", {"path", path},
              {"final_path", o.redirected_to.value_or("")});
}

// Everything one run counts besides its entries.
struct RunCounters {
    uint32_t guard_checks = 0;
    std::chrono::nanoseconds guard_time{0};
    uint32_t reboot_count = 0;
};

// Only where no standard user can redirect the path between now and the restart, and only a
// file no standard user made.
bool restart_place_ok(std::string_view path) {
    if (!restart_delete_allowed(path)) {
        VLOG_WARN("文件所在目录可被普通用户改动，未登记重启删除", {"path", path});
        return false;
    }
    if (!restart_owner_allowed(path)) {
        VLOG_WARN("文件所有者不是系统或管理员，未登记重启删除", {"path", path});
        return false;
    }
    return true;
}

// Registers a file in use for deletion at restart; a registration Windows refuses is logged.
bool schedule_in_use(std::string_view path, RunCounters* counters) {
    if (!restart_place_ok(path)) return false;
    Status s = utils::schedule_delete_on_reboot(path);
    if (!s) {
        VLOG_WARN("登记重启删除失败", {"path", path}, {"error", s.error().full_text()});
        return false;
    }
    VLOG_INFO("文件被占用，已转登记重启后删除（PendingFileRenameOperations）", {"path", path});
    if (counters) ++counters->reboot_count;
    return true;
}

struct WalkContext {
    const SafetyGuard& guard;
    const RuleFileFilter& filter;
    const DirCleanProgress& progress;
    DirCleanCounts& counts;
    bool schedule_only;
    RunCounters* counters;
    int64_t now_seconds;
    uint64_t freed_total = 0;  // this target's bytes so far, for progress
};

// Whether the rule's own filter takes the file (what it keeps is meant to stay).
bool filter_takes(const WalkContext& ctx, const platform::DirEntry& e) {
    if (!rule_file_filter(ctx.filter, e.path)) return false;
    return !ctx.filter.user_temp_age || is_old_temp_file(e.info.modified.seconds, ctx.now_seconds);
}

void schedule_in_walk(WalkContext& ctx, uint64_t size) {
    ++ctx.counts.scheduled;
    utils::add_saturating(ctx.counts.scheduled_bytes, size);
}

// One file of a walk. The walk knows where the file must be: the guard decides on that place,
// and the deletion finds the file there or deletes nothing.
uint64_t clean_file_in_walk(WalkContext& ctx, const WalkFolder& folder, const platform::DirEntry& e) {
    if (!filter_takes(ctx, e)) {
        ++ctx.counts.kept;
        return 0;
    }
    if (!ctx.guard.check_walked(e.path, folder.expected_path_of(e.name), e.info.attributes.raw).allowed()) {
        ctx.counts.left.refused(SkipReason::SystemProtected);
        return 0;
    }
    if (ctx.schedule_only) {
        if (!restart_place_ok(e.path)) {
            ctx.counts.left.not_deleted(SkipReason::SystemProtected, e.path);
            return 0;
        }
        Status s = utils::schedule_delete_on_reboot(e.path);
        if (s) {
            VLOG_INFO("delete_mode=reboot_pending，已登记重启后删除", {"path", e.path});
            if (ctx.counters) ++ctx.counters->reboot_count;
            schedule_in_walk(ctx, e.info.size);
            return e.info.size;
        }
        VLOG_WARN("登记重启删除失败，回退为立即删除", {"path", e.path}, {"error", s.error().full_text()});
    }
    DeleteOutcome o = folder.delete_entry(e.name);
    if (o.succeeded()) {
        ++ctx.counts.deleted;
        return o.freed_bytes;
    }
    if (o.result == CleanResult::NotFound) return 0;  // gone meanwhile: nothing left behind
    if (o.in_use && schedule_in_use(e.path, ctx.counters)) {
        schedule_in_walk(ctx, e.info.size);
        return e.info.size;
    }
    if (o.redirected()) log_redirect(e.path, o);
    ctx.counts.left.not_deleted(o.skip_reason.value_or(SkipReason::Unknown), e.path);
    return 0;
}

uint64_t walk_folder(WalkContext& ctx, const WalkFolder& folder) {
    auto listed = folder.list();
    if (!listed) {
        if (listed.error().redirected()) log_redirect(folder.path(), listed.error());
        if (listed.error().result != CleanResult::NotFound)
            ctx.counts.left.refused(listed.error().skip_reason.value_or(SkipReason::Unknown));
        return 0;
    }
    uint64_t freed = 0;
    for (const auto& e : *listed) {
        if (e.info.attributes.is_reparse_point) {
            VLOG_DEBUG("跳过重解析点", {"path", e.path});
            ctx.counts.left.refused(SkipReason::SystemProtected);
        } else if (e.info.attributes.is_directory) {
            WalkFolder sub = folder.child(e.name);
            utils::add_saturating(freed, walk_folder(ctx, sub));
            if (!ctx.schedule_only) (void)sub.remove_self();
        } else {
            const uint64_t n = clean_file_in_walk(ctx, folder, e);
            utils::add_saturating(freed, n);
            utils::add_saturating(ctx.freed_total, n);
        }
        emit_dir_clean_progress(ctx.progress, ctx.freed_total);
    }
    return freed;
}

// A folder target: its tree, then (unless only its contents go) the folder itself. Nothing gone
// and nothing left for a reason (an empty folder, or files the rule's filter keeps) is success
// with 0 bytes; nothing gone but something left takes the left files' reason.
DeleteOutcome clean_folder_target(const std::string& path, const SafetyGuard& guard,
                                  const RuleFileFilter& filter, const DirCleanProgress& progress,
                                  bool contents_only, bool schedule_only, RunCounters& counters) {
    VLOG_INFO("开始递归清理目录", {"path", path});
    const auto began = SteadyClock::now();
    auto root = WalkFolder::open_root(path);
    if (!root) {
        if (root.error().redirected()) log_redirect(path, root.error());
        VLOG_INFO("目录递归清理完成", {"path", path}, {"elapsed_ms", 0});
        return root.error();
    }
    DirCleanCounts counts;
    WalkContext ctx{guard, filter, progress, counts, schedule_only, &counters, unix_seconds_now()};
    const uint64_t freed = walk_folder(ctx, *root);
    std::optional<DeleteOutcome> removal;
    if (!contents_only && !schedule_only) removal = root->remove_self();
    const bool removed = removal && removal->succeeded();

    DeleteOutcome out;
    if (removed) {
        VLOG_DEBUG("目录已完全删除", {"path", path}, {"deleted", counts.deleted}, {"freed", freed});
        out = success(freed);
    } else if (counts.deleted + counts.scheduled > 0) {
        VLOG_DEBUG("目录部分清理完成（部分文件被占用/保护）", {"path", path}, {"deleted", counts.deleted},
                   {"freed", freed});
        out = success(freed);
    } else if (counts.left.any()) {
        const SkipReason reason = counts.left.folder_reason();
        if (reason == SkipReason::SystemProtected)
            VLOG_WARN("目录中的文件均受安全校验保护，未删除任何文件", {"path", path});
        out = skipped(reason);
    } else if (counts.kept == 0 && removal && !removal->succeeded() &&
               removal->result != CleanResult::NotFound) {
        // Nothing inside and yet the folder stays: its own removal's reason (never scheduled).
        if (removal->redirected()) log_redirect(path, *removal);
        out = *removal;
        out.in_use = false;
    } else {
        out = success(0);
    }
    out.failed_files = std::move(counts.left.failed);
    out.restart_bytes = counts.scheduled_bytes;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began);
    VLOG_INFO("目录递归清理完成", {"path", path}, {"elapsed_ms", static_cast<uint64_t>(elapsed.count())});
    return out;
}

// A large file is one the scan measured above the threshold: a file at its path that is not
// (read from the entry opened for deletion) is another file, and stays.
bool still_large(const platform::DeletableEntry& entry, const std::string& path) {
    if (entry.size() > FileScanner::kSizeThreshold) return true;
    VLOG_WARN("文件大小与扫描结果不符，未删除: " + path);
    return false;
}

// A file target (or an empty folder for "empty-directory"), deleted only where the guard found
// it: its handle's final path must be the final path the guard approved. A file the rule's own
// filter keeps stays, and that is no failure.
DeleteOutcome clean_file_target(const CleanTarget& target, const RuleFileFilter& filter,
                                const std::string& approved_final, RunCounters& counters) {
    if (!rule_file_filter(filter, target.path)) return success(0);
    EntryCheck check;
    if (target.rule_id == "large-file")
        check = [&target](const platform::DeletableEntry& entry) { return still_large(entry, target.path); };
    DeleteOutcome o = delete_checked(target.path, approved_final, {}, check);
    if (o.redirected()) log_redirect(target.path, o);
    // Only a file held open by another program waits for the restart; a folder never does.
    if (o.in_use && schedule_in_use(target.path, &counters)) {
        DeleteOutcome scheduled = success(target.size_bytes);
        scheduled.restart_bytes = target.size_bytes;
        return scheduled;
    }
    return o;
}

bool process_lock_hit(const CleanRule& rule) {
    if (!rule.process_lock_check) return false;
    for (const auto& raw : *rule.process_lock_check) {
        std::string name = utils::to_lower_unicode(utils::trim_unicode(raw));
        if (name.empty()) continue;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
        if (utils::is_process_running(name)) return true;
    }
    return false;
}

// Every target that is not special: agreement, process check, guard, delete mode, deletion.
DeleteOutcome clean_by_rule(const CleanTarget& target, const TargetPlan& plan, const SafetyGuard& guard,
                            bool emergency, const DirCleanProgress& progress, RunCounters& counters) {
    const CleanRule* rule = plan.rule;
    if (rule && process_lock_hit(*rule)) {
        VLOG_WARN("规则关联进程正在运行，跳过清理目标", {"path", target.path}, {"rule_id", target.rule_id});
        return skipped(SkipReason::ProcessRunning);
    }

    const auto check_began = SteadyClock::now();
    const SafetyVerdict verdict = guard.check_path(target.path);
    counters.guard_time += SteadyClock::now() - check_began;
    ++counters.guard_checks;
    if (verdict.kind == SafetyVerdict::Kind::Block) {
        VLOG_WARN("安全校验阻止删除", {"path", target.path}, {"reason", verdict.reason});
        return skipped(SkipReason::SystemProtected);
    }
    if (verdict.kind == SafetyVerdict::Kind::Skip) {
        VLOG_WARN("安全校验跳过删除", {"path", target.path}, {"reason", verdict.reason});
        return skipped(SkipReason::FileInUse);
    }

    RuleFileFilter filter = build_rule_file_filter(rule, plan.min_age_days);
    filter.user_temp_age = plan.user_temp_age;

    auto info = platform::metadata(target.path);
    const bool is_directory = info && info->attributes.is_directory;
    const bool single_entry =
        plan.kind == TargetClass::SingleFile || plan.kind == TargetClass::EmptyDirectory;

    const std::optional<std::string>& mode = rule ? rule->delete_mode : std::nullopt;
    bool schedule_only = false;
    if (mode && *mode == "reboot_pending") {
        if (is_directory && !single_entry) {
            // A folder is registered file by file: Windows removes only empty folders at start.
            schedule_only = true;
        } else if (!restart_place_ok(target.path)) {
            return skipped(SkipReason::FileInUse);
        } else if (Status s = utils::schedule_delete_on_reboot(target.path); s) {
            VLOG_INFO("delete_mode=reboot_pending，已登记重启后删除", {"path", target.path});
            ++counters.reboot_count;
            DeleteOutcome scheduled = success(target.size_bytes);
            scheduled.restart_bytes = target.size_bytes;
            return scheduled;
        } else {
            VLOG_WARN("登记重启删除失败，回退为立即删除", {"path", target.path},
                      {"error", s.error().full_text()});
        }
    } else if (mode && *mode == "recycle") {
        if (emergency)
            VLOG_WARN("紧急模式：recycle 模式按永久删除执行（C 盘剩余空间不足 2GB）");
        else
            VLOG_WARN("recycle 模式 v2.1 映射为永久删除");
    }

    if (is_directory && !single_entry)
        return clean_folder_target(target.path, guard, filter, progress, plan.contents_only, schedule_only,
                                   counters);
    return clean_file_target(target, filter, verdict.final_path, counters);
}

// What one run shares with each of its targets.
struct RunContext {
    const std::vector<CleanTarget>& targets;
    const RuleEngine& rules;
    const SafetyGuard& guard;
    const EmitterRef& app;
    bool emergency;
};

DeleteOutcome clean_one(const CleanTarget& target, const RunContext& run, const DirCleanProgress& progress,
                        RunCounters& counters) {
    const RuleEngine& rules = run.rules;
    const SafetyGuard& guard = run.guard;
    std::optional<bool> is_directory;
    auto info = platform::metadata(target.path);
    if (info) {
        is_directory = info->attributes.is_directory;
    } else if (platform::fs_error_kind(info.error()) == platform::FsErrorKind::NotFound &&
               classify_rule_id(target.rule_id, target.category, rules) == TargetClass::LibraryRule) {
        // Gone since the scan (its program cleared it, or an earlier target took it): a rule's
        // paths match only what exists, so the agreement test cannot tell.
        return outcome_of(CleanResult::NotFound, SkipReason::AlreadyDeleted);
    }
    const TargetDecision decision =
        decide_target(TargetRef{target.rule_id, target.category, target.path}, rules, is_directory, guard);
    if (!decision.plan) {
        VLOG_WARN(decision.refusal, {"path", target.path}, {"rule_id", target.rule_id});
        return skipped(SkipReason::SystemProtected);
    }
    if (decision.plan->kind == TargetClass::Special) {
        const SpecialRoutineEntry* entry = find_special_routine(target.rule_id);
        DeleteOutcome o =
            run_special_routine(*entry, SpecialTargetContext{target, guard, run.app, run.emergency});
        if (o.redirected()) log_redirect(target.path, o);
        return o;
    }
    if (target.rule_id == kDuplicateFileId && !kept_copy_stays(target, run.targets))
        return skipped(SkipReason::SystemProtected);
    return clean_by_rule(target, *decision.plan, guard, run.emergency, progress, counters);
}

}  // namespace

RuleFileFilter build_rule_file_filter(const CleanRule* rule, uint32_t extra_min_age_days) {
    RuleFileFilter f;
    uint32_t days = extra_min_age_days;
    if (rule) {
        f.include = utils::compile_name_patterns(rule->file_patterns);
        f.exclude = utils::compile_name_patterns(rule->exclude_patterns);
        days = std::max(days, rule->min_age_days);
    }
    f.min_age = age_cutoff(days);
    return f;
}

bool rule_file_filter(const RuleFileFilter& filter, std::string_view path) {
    auto parts = utils::winpath::components(path);
    if (parts.empty()) return false;
    const std::string_view name = parts.back();
    if (!platform::is_valid_utf8(name)) return false;
    if (utils::matches_any_pattern(name, filter.exclude)) return false;
    if (!filter.include.empty() && !utils::matches_any_pattern(name, filter.include)) return false;
    if (filter.min_age) {
        if (filter.min_age->nothing) return false;
        auto info = platform::metadata(path);
        if (!info) return true;
        if (!old_enough(info->modified.seconds, filter.min_age)) return false;
    }
    return true;
}

uint64_t clean_dir_by_rule(std::string_view dir, const SafetyGuard& guard, const RuleFileFilter& filter,
                           const DirCleanProgress& progress, DirCleanCounts& counts, bool schedule_only) {
    auto root = WalkFolder::open_root(dir);
    if (!root) {
        if (root.error().redirected()) log_redirect(dir, root.error());
        if (root.error().result != CleanResult::NotFound)
            counts.left.refused(root.error().skip_reason.value_or(SkipReason::Unknown));
        return 0;
    }
    WalkContext ctx{guard, filter, progress, counts, schedule_only, nullptr, unix_seconds_now()};
    return walk_folder(ctx, *root);
}

CleanRunOutput run_clean_targets(const std::vector<CleanTarget>& targets, const RuleEngine& rules,
                                 const SafetyGuard& guard, const EmitterRef& app, bool emergency,
                                 utils::Throttle& throttle) {
    CleanRunOutput out;
    out.entries.reserve(targets.size());
    const auto loop_began = SteadyClock::now();
    VLOG_INFO("开始逐目标删除", {"total", targets.size()}, {"targets", targets_text(targets)});

    const auto total = static_cast<uint32_t>(targets.size());
    emit_clean_progress_throttled(throttle, 0, total, 0,
                                  targets.empty() ? std::string() : targets.front().path);

    RunCounters counters;
    const RunContext run{targets, rules, guard, app, emergency};
    uint32_t done = 0;
    CleanWatch* watch = CleanWatch::of_this_thread();
    for (const auto& target : targets) {
        // A clean the end of the program gave up goes no further: its record is written.
        if (watch && watch->given_up()) break;
        if (watch) watch->begin_file_step();
        const std::string current = file_name_part(target.path);
        DirCleanProgress progress{&throttle, done, total, out.freed_bytes, target.path};
        DeleteOutcome o;
        try {
            o = clean_one(target, run, progress, counters);
        } catch (const std::exception& e) {
            VLOG_ERROR("清理目标时发生异常", {"path", target.path}, {"error", e.what()});
            o = outcome_of(CleanResult::Failed, SkipReason::Unknown);
        } catch (...) {
            VLOG_ERROR("清理目标时发生异常", {"path", target.path}, {"error", "未知异常"});
            o = outcome_of(CleanResult::Failed, SkipReason::Unknown);
        }

        CleanLogEntry entry{
            target.path,     target.size_bytes,        o.result, o.skip_reason, target.rule_id,
            target.category, std::move(o.failed_files)};
        switch (o.result) {
            case CleanResult::Success:
                utils::add_saturating(out.freed_bytes, o.freed_bytes);
                utils::add_saturating(out.restart_bytes, o.restart_bytes);
                ++out.items_count;
                break;
            case CleanResult::NotFound: ++out.items_count; break;
            case CleanResult::Skipped:
            case CleanResult::Failed: out.skipped.push_back(entry); break;
        }
        if (watch) watch->target_finished(entry, o.freed_bytes);
        out.entries.push_back(std::move(entry));
        ++done;
        emit_clean_progress_throttled(throttle, done, total, out.freed_bytes, current);
    }

    const auto elapsed = SteadyClock::now() - loop_began;
    const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    const double guard_ms = std::chrono::duration<double, std::milli>(counters.guard_time).count();
    char mean[32], share[32];
    std::snprintf(mean, sizeof mean, "%.2f", targets.empty() ? 0.0 : elapsed_ms / static_cast<double>(total));
    std::snprintf(share, sizeof share, "%.1f", elapsed_ms == 0 ? 0.0 : guard_ms / elapsed_ms * 100.0);
    VLOG_INFO("[PERF] 删除循环完成：" + std::to_string(total) + " 个目标，总耗时 " +
              utils::format_duration(elapsed) + "，平均每目标 " + mean + "ms，委派安全校验 " +
              std::to_string(counters.guard_checks) + " 次/累计 " +
              utils::format_duration(counters.guard_time) + "ms（占总删除耗时 " + share +
              "%），登记重启后删除 " + std::to_string(counters.reboot_count) + " 项");
    return out;
}

}  // namespace velmora::engine
