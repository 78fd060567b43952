// The outcome of cleaning one target: its result and, when it was not deleted, why.
// The values are those of the clean log and the report; their JSON and log names live with the
// clean records.
#pragma once

#include <cstdint>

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

}  // namespace velmora::engine
