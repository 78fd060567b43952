// Detection of snapshot piles: folders in which some program piles up many files named only by
// a number (a counter or a time stamp), all of about the same size. Reads only; deletes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/json.h"

namespace velmora::engine {

struct SnapshotPile {
    std::string dir;
    uint64_t file_count = 0;
    uint64_t total_bytes = 0;
    std::string pattern_desc;                // "纯数字快照文件 ×{}，单文件 {}~{}"
    std::vector<std::string> example_files;  // the first five qualifying names, in listing order
};

Json to_json(const SnapshotPile& pile);

inline constexpr int kSnapshotWalkDepth = 3;  // levels below each root (the root is level 0)
inline constexpr size_t kSnapshotEntriesPerDir = 100000;
inline constexpr uint64_t kSnapshotMinFiles = 50;
inline constexpr size_t kSnapshotMaxResults = 50;
inline constexpr size_t kSnapshotExamples = 5;

struct SnapshotLimits {
    size_t entries_per_dir = kSnapshotEntriesPerDir;
};

// Walks %LOCALAPPDATA%, %APPDATA% (where they count as the user's places) and ProgramData three levels deep
// and returns the piles of at least `min_total_mb` MB, largest first, at most 50. Unreadable places only
// shrink the result.
std::vector<SnapshotPile> detect_snapshot_piles(uint64_t min_total_mb, const SnapshotLimits& limits = {});

// True for a name made of ASCII digits, optionally followed by "." and an extension of ASCII
// letters and digits ("1700000000000.jpg", "000123", "42.tmp").
bool is_snapshot_file_name(std::string_view name);

// A byte count as "<n>KB" below 1 MiB, else "<n>MB", the quotient in its shortest exact
// decimal form ("512KB", "1.5MB", "0.9765625KB").
std::string size_text(uint64_t bytes);

}  // namespace velmora::engine
