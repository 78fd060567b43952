#include "engine/safety/file_age.h"

#include <chrono>

#include "platform/clock.h"

namespace velmora::engine {

std::optional<AgeCutoff> age_cutoff(uint32_t days) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    return age_cutoff_at(days, now);
}

}  // namespace velmora::engine
