#include "engine/scan/system_drive_size.h"

#include "platform/drives.h"

namespace velmora::engine {

std::optional<uint64_t> beyond_system_drive(uint64_t bytes) {
    if (bytes == 0) return std::nullopt;
    auto space = platform::disk_free_space("C:\\");
    if (!space || space->total_bytes == 0 || bytes <= space->total_bytes) return std::nullopt;
    return space->total_bytes;
}

}  // namespace velmora::engine
