// The executor stage of a clean: runs the executor and then the clean log writer on the
// blocking pool, emits the final progress event and returns the report's executor fields.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/clean/clean_model.h"
#include "engine/rules/rule_engine.h"
#include "utils/event_emitter.h"
#include "utils/executor.h"
#include "utils/mono_clock.h"
#include "utils/result.h"

namespace velmora::engine {

class SafetyGuard;

struct CleanStageDeps {
    EmitterRef app;
    Executor* blocking = nullptr;
    const utils::MonoClock* clock = &utils::steady_clock();  // the progress throttle's
};

// `actual_freed_bytes` is left for the command to measure.
Result<CleanReport, CleanError> run_clean_stage(std::vector<CleanTarget> targets,
                                                std::shared_ptr<const RuleEngine> rules,
                                                std::shared_ptr<const SafetyGuard> guard, bool emergency,
                                                const CleanStageDeps& deps);

// Tests only: called on the command's thread right before the executor starts (none removes it).
void set_clean_start_hook_for_tests(std::function<void()> hook);

}  // namespace velmora::engine
