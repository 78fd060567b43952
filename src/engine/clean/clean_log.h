// What a clean leaves behind: the JSON clean log in the app-data folder's "logs" and one row of
// the history database's clean_history. Both are best effort: failures are logged only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/clean/clean_model.h"
#include "platform/clock.h"
#include "utils/json.h"

namespace velmora::engine {

struct CleanOutcome {
    std::vector<CleanLogEntry> entries;
    std::vector<CleanLogEntry> skipped;
    std::string started_at;
    std::string completed_at;
    std::optional<std::string> restore_point;
    uint64_t total_freed_bytes = 0;
    uint64_t duration_ms = 0;
    uint32_t items_count = 0;
    uint32_t skipped_count = 0;
};

// The log file's body, keys in the log's order; `session_id` is a new random UUID.
Json clean_log_json(const CleanOutcome& outcome, const std::string& session_id);

// The category totals of the successful entries (their scan sizes) as compact JSON:
// [{"bytes":300,"name":"system_cleanup"}, …]; "[]" when nothing succeeded.
std::string category_totals_json(const std::vector<CleanLogEntry>& entries);

// "clean_2025-03-01_142530.json" for the local time given; a second log of the same second is
// "clean_2025-03-01_142530_2.json" (then _3, …), chosen by `attempt` (1 for the first).
std::string clean_log_file_name(const platform::CalendarTime& local, unsigned attempt);

// Writes the clean log, then the history row. Never fails.
void record_clean_outcome(const CleanOutcome& outcome);

// The wall clock that names clean logs; tests may fix it (none restores the real clock).
void set_clean_log_clock(std::function<platform::SystemTimePoint()> clock);

}  // namespace velmora::engine
