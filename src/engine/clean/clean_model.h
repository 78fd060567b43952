// The records of a clean: what the page asks to clean (CleanTarget), the outcome of one target
// (CleanResult, SkipReason, CleanLogEntry), the executor's error (CleanError) and the command's
// answer (CleanReport).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clean/clean_outcome.h"
#include "platform/clock.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::engine {

// One item the user chose. JSON: an object with the keys path, sizeBytes, category and ruleId
// (all required, each once), and keptPath (a duplicate's kept copy: text or null, at most once);
// other keys ignored. Or an array of exactly the four required values.
struct CleanTarget {
    std::string path;
    uint64_t size_bytes = 0;
    std::string category;
    std::string rule_id;
    std::optional<std::string> kept_path = std::nullopt;

    static Result<CleanTarget> decode_json(const Json& value);
    friend bool operator==(const CleanTarget&, const CleanTarget&) = default;
};

// The report's names ("success", "file_in_use", …) and the clean log's ("Success", "FileInUse", …).
std::string_view result_name(CleanResult result);
std::string_view result_log_name(CleanResult result);
std::string_view reason_name(SkipReason reason);
std::string_view reason_log_name(SkipReason reason);

// One processed target. `size_bytes` is the size the scan reported, not what was freed.
struct CleanLogEntry {
    std::string path;
    uint64_t size_bytes = 0;
    CleanResult result = CleanResult::Success;
    std::optional<SkipReason> skip_reason;
    std::string rule_id;
    std::string category;
    FailedFiles failed_files{};  // a folder's files that were tried and not deleted
    friend bool operator==(const CleanLogEntry&, const CleanLogEntry&) = default;
};

// The executor stage's failure.
struct CleanError {
    enum class Kind { NoTargets, Internal };
    Kind kind = Kind::Internal;
    std::string text;  // Internal only

    static CleanError no_targets() { return {Kind::NoTargets, {}}; }
    static CleanError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
    // "清理目标列表为空，无文件可清理" / "内部错误: {}".
    std::string display() const;
};

struct CleanReport {
    uint64_t freed_bytes = 0;
    uint32_t items_count = 0;
    uint64_t duration_ms = 0;
    std::vector<CleanLogEntry> skipped;
    std::optional<std::string> restore_point;  // always none
    std::string started_at;
    std::string finished_at;
    std::optional<uint64_t> actual_freed_bytes;  // absent when the space could not be measured
    uint64_t restart_bytes = 0;  // of freed_bytes, registered for deletion at the next restart
    // The files of every entry (succeeded ones too) tried and not deleted, by reason.
    std::array<uint64_t, kSkipReasonCount> failed_file_counts{};
};

// The report's counts of the files tried and not deleted, over all entries.
std::array<uint64_t, kSkipReasonCount> failed_file_counts(const std::vector<CleanLogEntry>& entries);

// {"<reason>": {"count": n, "paths": [...]}, ...} with the reasons named by `name`.
Json failed_files_json(const FailedFiles& files, std::string_view (*name)(SkipReason));

// Keys in the record's order; `failed_files` only when the entry has any.
Json to_json(const CleanLogEntry& entry);
Json to_json(const CleanReport& report);

// A time as RFC 3339 with the numeric UTC offset ("2025-03-01T14:25:30.123+08:00"): no fraction on
// a whole second, else 3 or 6 digits, as few as the exact value needs.
std::string rfc3339(const platform::CalendarTime& t);
// The local time now in that form.
std::string rfc3339_local_now();

}  // namespace velmora::engine
