// The one age test of measuring and deleting: a rule's `min_age_days` (or a heuristic's own
// age) admits a file last written at or before the cutoff. A cutoff that cannot be computed
// (it would lie before the clock's epoch) admits no file at all, so a scan counts nothing and
// a clean deletes nothing rather than everything.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::engine {

struct AgeCutoff {
    int64_t seconds = 0;   // files last written at or before this time (Unix seconds) pass
    bool nothing = false;  // no file can pass
};

inline constexpr int64_t kSecondsPerDay = 86'400;

// The cutoff for "at least `days` old" at `now_seconds`; none for 0 days (every file passes).
inline std::optional<AgeCutoff> age_cutoff_at(uint32_t days, int64_t now_seconds) {
    if (days == 0) return std::nullopt;
    const int64_t span = static_cast<int64_t>(days) * kSecondsPerDay;  // at most ~3.7e14: no overflow
    if (now_seconds < 0 || span > now_seconds) return AgeCutoff{0, true};
    return AgeCutoff{now_seconds - span, false};
}

// The cutoff for "at least `days` old" now.
std::optional<AgeCutoff> age_cutoff(uint32_t days);

// True when a file last written at `modified_seconds` passes the cutoff.
inline bool old_enough(int64_t modified_seconds, const std::optional<AgeCutoff>& cutoff) {
    if (!cutoff) return true;
    if (cutoff->nothing) return false;
    return modified_seconds <= cutoff->seconds;
}

}  // namespace velmora::engine
