// The outcome of cleaning one target: its result and, when it was not deleted, why; and what a
// folder clean left behind.
// The values are those of the clean log and the report; their JSON and log names live with the
// clean records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class CleanResult : uint8_t {
    Success = 0,
    Skipped = 1,
    Failed = 2,
    NotFound = 3,
};

enum class SkipReason : uint8_t {
    FileInUse = 0,
    PermissionDenied = 1,
    PathTooLong = 2,
    SystemProtected = 3,
    AlreadyDeleted = 4,
    ProcessRunning = 5,
    Unknown = 6,
};

inline constexpr size_t kSkipReasonCount = 7;

// The files of one target whose deletion was tried and failed, by reason: how many, and the
// first paths of each reason (a folder of thousands of read-only files names a hundred).
struct FailedFiles {
    static constexpr size_t kPathsPerReason = 100;

    struct Group {
        SkipReason reason = SkipReason::Unknown;
        uint64_t count = 0;
        std::vector<std::string> paths;
        friend bool operator==(const Group&, const Group&) = default;
    };
    std::vector<Group> groups;  // one per reason, in the order the reasons were first met

    void add(SkipReason reason, std::string_view path);
    uint64_t count(SkipReason reason) const;
    uint64_t total() const;
    bool empty() const { return groups.empty(); }
    friend bool operator==(const FailedFiles&, const FailedFiles&) = default;
};

// What a folder clean left behind for a reason (the rule's own filter leaves nothing behind:
// what it keeps is meant to stay): every entry kept, and of them the files whose deletion was
// tried and failed.
struct LeftBehind {
    std::array<uint32_t, kSkipReasonCount> by_reason{};
    FailedFiles failed;

    // Left without a try: refused by the guard, a link never entered, a folder not listed.
    void refused(SkipReason reason);
    // Tried and not deleted.
    void not_deleted(SkipReason reason, std::string_view path);
    bool any() const;
    // The reason of a folder from which nothing went: file_in_use, then permission_denied, then
    // system_protected, then any other reason met (path_too_long before unknown).
    SkipReason folder_reason() const;
};

}  // namespace velmora::engine
