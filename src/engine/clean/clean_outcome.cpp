#include "engine/clean/clean_outcome.h"

#include <algorithm>

namespace velmora::engine {

void FailedFiles::add(SkipReason reason, std::string_view path) {
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.reason == reason; });
    if (group == groups.end()) {
        groups.push_back(Group{reason, 0, {}});
        group = groups.end() - 1;
    }
    ++group->count;
    if (group->paths.size() < kPathsPerReason) group->paths.emplace_back(path);
}

uint64_t FailedFiles::count(SkipReason reason) const {
    for (const auto& g : groups)
        if (g.reason == reason) return g.count;
    return 0;
}

uint64_t FailedFiles::total() const {
    uint64_t n = 0;
    for (const auto& g : groups) n += g.count;
    return n;
}

void LeftBehind::refused(SkipReason reason) {
    ++by_reason[static_cast<size_t>(reason)];
}

void LeftBehind::not_deleted(SkipReason reason, std::string_view path) {
    ++by_reason[static_cast<size_t>(reason)];
    failed.add(reason, path);
}

bool LeftBehind::any() const {
    return std::any_of(by_reason.begin(), by_reason.end(), [](uint32_t n) { return n > 0; });
}

SkipReason LeftBehind::folder_reason() const {
    constexpr SkipReason kOrder[] = {SkipReason::FileInUse,       SkipReason::PermissionDenied,
                                     SkipReason::SystemProtected, SkipReason::PathTooLong,
                                     SkipReason::ProcessRunning,  SkipReason::Unknown,
                                     SkipReason::AlreadyDeleted};
    for (SkipReason r : kOrder)
        if (by_reason[static_cast<size_t>(r)] > 0) return r;
    return SkipReason::Unknown;
}

}  // namespace velmora::engine
