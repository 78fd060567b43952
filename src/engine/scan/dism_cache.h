// The component-store analysis cache, `dism_cache.json` in the app-data folder: the last
// successful DISM analysis, used for seven days so DISM does not run on every scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::engine {

struct DismAnalysisCache {
    uint64_t reclaimable_bytes = 0;
    uint64_t analyzed_at_epoch_secs = 0;
};

// How long a stored analysis is used, in seconds (seven days, inclusive).
inline constexpr uint64_t kDismCacheMaxAgeSecs = 604800;

// The most of the cache file that is read: a larger file counts as no cache.
inline constexpr uint64_t kDismCacheMaxBytes = 4096;

// The compact JSON object, keys in this order.
std::string serialize_dism_cache(const DismAnalysisCache& cache);

// The object form (both keys required, others ignored) or the array form [bytes, secs].
std::optional<DismAnalysisCache> parse_dism_cache(std::string_view json);

// The cached bytes when the file at `path` can be read and parsed and was written between 0 and
// seven days before `now_secs`; none otherwise (missing, not a regular file, larger than
// kDismCacheMaxBytes, malformed, older or future-dated).
std::optional<uint64_t> fresh_cached_reclaimable(const std::optional<std::string>& path, uint64_t now_secs);

// Writes the cache atomically: a temporary file of this writer's own beside it, then a rename
// over the old one. Failures are logged (the texts name the step) and leave the old file.
void store_dism_cache(const std::optional<std::string>& path, const DismAnalysisCache& cache);

// Deletes the cache after a component clean-up; a missing file is no error. Logged.
void invalidate_dism_cache(const std::optional<std::string>& path);

}  // namespace velmora::engine
