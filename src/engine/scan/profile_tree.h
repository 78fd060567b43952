// Counting what deleting a profile folder removes: every entry below it, a link (symbolic link
// or junction) as one file of its own size and never entered. The profile scan measures orphaned
// folders with a bounded count.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace velmora::engine {

// Where a bounded count gives up: after this many entries, or at this moment.
struct TreeCountBounds {
    uint64_t max_entries = 0;
    std::chrono::steady_clock::time_point deadline;
};

// Adds every file below `folder` to the counters. Errors: "读取目录失败: {}" (a folder that
// cannot be listed), "获取元数据失败: {}" (an entry), and past `bounds` when given.
Status count_tree(std::string_view folder, uint64_t& files, uint64_t& bytes,
                  const TreeCountBounds* bounds = nullptr);

inline constexpr uint64_t kProfileSizeMaxEntries = 200'000;
inline constexpr std::chrono::seconds kProfileSizeTimeLimit{10};

// The bytes of the files below `folder`, counted as count_tree counts them; none past either
// bound or when something cannot be read.
std::optional<uint64_t> measure_profile_size(std::string_view folder,
                                             uint64_t max_entries = kProfileSizeMaxEntries,
                                             std::chrono::milliseconds time_limit = kProfileSizeTimeLimit);

}  // namespace velmora::engine
