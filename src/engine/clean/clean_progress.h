// The clean's events to the page: "clean_progress" (overall progress, at most one per 16 ms
// except the final one) and "deep_clean_progress" (phase texts of the tool-driven routines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/event_emitter.h"
#include "utils/json.h"
#include "utils/result.h"
#include "utils/throttle.h"

namespace velmora::engine {

struct CleanProgressEvent {
    float percent = 0;
    uint64_t freed_bytes = 0;
    std::string current_item;
    bool finished = false;
};

struct DeepCleanProgressEvent {
    std::string phase;
    std::string target;
};

// A 32-bit float as a JSON number written in its own shortest form (1/3 of 100 is 33.333336).
Json f32_json(float value);

Json to_json(const CleanProgressEvent& event);
Json to_json(const DeepCleanProgressEvent& event);

// finished ÷ total × 100 in 32-bit floating point; 0 when there are no targets.
float clean_percent(uint32_t finished, uint32_t total);

// Emits "clean_progress" at once; the emitter's error, if any.
Status emit_clean_progress(const EmitterRef& app, const CleanProgressEvent& event);

// The throttled form of the executor's loop: emits through the run's throttle when 16 ms have
// passed since the last emitted event. A failed emit is logged and still counts as emitted.
void emit_clean_progress_throttled(utils::Throttle& throttle, uint32_t finished, uint32_t total,
                                   uint64_t freed_bytes, std::string_view current_item);

// The final event (100 %, finished) through the throttle's flush: always emitted.
void flush_final_clean_progress(utils::Throttle& throttle, uint64_t freed_bytes);

// What the directory clean of one target reports through: the run's throttle, the targets
// finished before this one, all targets, the freed total before this target and its path.
struct DirCleanProgress {
    utils::Throttle* throttle = nullptr;
    uint32_t index = 0;
    uint32_t total = 0;
    uint64_t freed_before = 0;
    std::string target_path;
};

// Inside a directory walk: the percentage stays at the target's start while the bytes grow.
void emit_dir_clean_progress(const DirCleanProgress& progress, uint64_t freed_in_dir);

// Emits "deep_clean_progress" at once; the emitter's error, if any.
Status emit_deep_clean_progress(const EmitterRef& app, const DeepCleanProgressEvent& event);

// A phase text of a special routine for the target at `target_path`; a failure is logged.
void emit_deep_clean_phase(const EmitterRef& app, std::string_view target_path, std::string_view phase);

// One output line of a Windows tool: emitted as a phase, trimmed, when it holds "%" or "=".
// Returns whether it was emitted.
bool emit_deep_clean_tool_line(const EmitterRef& app, std::string_view target_path, std::string_view line);

}  // namespace velmora::engine
