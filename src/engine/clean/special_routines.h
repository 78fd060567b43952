// The special clean targets: rule ids that name a Windows facility, tool or fixed location
// instead of a rule of the library. Each id has one line in the dispatch table
// (special_routines.cpp); a routine plugs in by filling its line.
//
// A routine gets the target and the run's shared pieces and returns the target's outcome (a
// re-check refusal keeps `redirected_to`, which the executor logs). It
// acts only on what its id stands for: it checks the target's path against the fixed location
// of its id (engine/safety/system_locations.h) before it touches anything, and passes every path
// it deletes through the safety guard. It may emit "deep_clean_progress" phases
// (emit_deep_clean_phase in clean_progress.h) with the target's path.
//
// Until a routine exists its line holds none: the target is skipped untouched, with the reason
// "unknown" and the warning "专用清理例程尚未提供，已跳过该目标".
#pragma once

#include <span>
#include <string_view>

#include "engine/clean/clean_model.h"
#include "engine/clean/delete_primitives.h"
#include "utils/event_emitter.h"

namespace velmora::engine {

class SafetyGuard;

struct SpecialTargetContext {
    const CleanTarget& target;
    const SafetyGuard& guard;
    EmitterRef app;  // for "deep_clean_progress"
    bool emergency = false;
};

using SpecialRoutine = DeleteOutcome (*)(const SpecialTargetContext& context);

struct SpecialRoutineEntry {
    std::string_view id;
    bool prefix;             // true: every rule id that begins with `id` ("registry…")
    SpecialRoutine routine;  // none until the routine is built
};

// The table, in dispatch order (the first entry that matches wins; comparisons are exact).
std::span<const SpecialRoutineEntry> special_routine_table();

// The entry for a rule id, or none when the id takes the rule-driven path.
const SpecialRoutineEntry* find_special_routine(std::string_view rule_id);

// Runs the entry's routine, or skips the target when the routine is not there yet.
DeleteOutcome run_special_routine(const SpecialRoutineEntry& entry, const SpecialTargetContext& context);

}  // namespace velmora::engine
