// The clean executor: works through the chosen targets one by one, in order, and gives each
// exactly one log entry. Special ids go to their routines; every other target must agree with
// its rule id (target_rules.h), pass its rule's process check and the safety guard, and is
// deleted by its rule's delete mode and file filter. A file in use is scheduled for deletion at
// the next restart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clean/clean_model.h"
#include "engine/clean/clean_progress.h"
#include "engine/clean/delete_primitives.h"
#include "engine/rules/rule_engine.h"
#include "engine/safety/file_age.h"
#include "engine/safety/target_rules.h"
#include "utils/event_emitter.h"
#include "utils/path_resolver.h"
#include "utils/throttle.h"

namespace velmora::engine {

class SafetyGuard;

struct CleanRunOutput {
    std::vector<CleanLogEntry> skipped;  // entries skipped or failed, in target order
    uint64_t freed_bytes = 0;
    uint32_t items_count = 0;  // success or not_found
    std::vector<CleanLogEntry> entries;
    uint64_t restart_bytes = 0;  // of freed_bytes, registered for deletion at the next restart
};

// Which files of a folder (or which single file) a rule lets go.
struct RuleFileFilter {
    std::vector<utils::NamePattern> include;
    std::vector<utils::NamePattern> exclude;
    std::optional<AgeCutoff> min_age;  // the age test of measuring (file_age.h)
    bool user_temp_age = false;        // the user-temp age test as the scanner counts
};

// The rule's filter (or the empty one without a rule), with the cutoff taken from `now`.
RuleFileFilter build_rule_file_filter(const CleanRule* rule, uint32_t extra_min_age_days = 0);

// Whether the file may be deleted under the filter: the name (never the path) against the
// patterns, then the age.
bool rule_file_filter(const RuleFileFilter& filter, std::string_view path);

// Runs every target. Never fails: each failure is an entry. `throttle` is the run's progress
// gate (the command flushes the final event through it).
CleanRunOutput run_clean_targets(const std::vector<CleanTarget>& targets, const RuleEngine& rules,
                                 const SafetyGuard& guard, const EmitterRef& app, bool emergency,
                                 utils::Throttle& throttle);

// Counters of one folder clean.
struct DirCleanCounts {
    uint32_t deleted = 0;
    uint32_t scheduled = 0;        // files registered for deletion at the next restart
    uint64_t scheduled_bytes = 0;  // their sizes
    uint32_t kept = 0;             // files the rule's own filter keeps
    LeftBehind left;               // what stayed for a reason (the filter's choices are not counted)
};

// Cleans the folder tree file by file (links never entered, every deletion re-checked, every
// file shown to the guard and the filter); with `schedule_only` files are registered for
// deletion at restart instead. Returns the bytes freed (scheduled files count with their size).
uint64_t clean_dir_by_rule(std::string_view dir, const SafetyGuard& guard, const RuleFileFilter& filter,
                           const DirCleanProgress& progress, DirCleanCounts& counts,
                           bool schedule_only = false);

}  // namespace velmora::engine
