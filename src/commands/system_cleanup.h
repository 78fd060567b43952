// `run_system_cleanup`: the four heavy clean-ups that drive Windows' own tools (hibernation off,
// shadow storage capped at 2 GB, DISM component clean-up, a full Disk Clean-up run), each
// reported as one outcome record; only an unknown action or a process that is not elevated is
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

struct CleanupActionOutcomeDto {
    std::string action;
    bool success = false;
    std::string message;
    std::optional<uint64_t> freed_mb;  // hiberfil_off only
    uint64_t duration_ms = 0;
    std::string output_excerpt;
};

Json to_json(const CleanupActionOutcomeDto& outcome);

// True for "hiberfil_off", "vss_resize", "dism_cleanup" and "cleanmgr_full".
bool is_cleanup_action(std::string_view action);

// Marks the Disk Clean-up handlers under VolumeCaches for profile 1: StateFlags0001 = 2, except
// the two that empty the user's own files ("DownloadsFolder", "User file versions"), which get
// 0. Returns how many handlers were marked 2; fails when none was, or when one of the two could
// not be set to 0 (Disk Clean-up must not run then).
Result<uint64_t> set_state_flags0001();

// The action's body on the calling thread (any text; an unknown one is a failed outcome).
CleanupActionOutcomeDto execute_cleanup_action(const std::string& action);

void run_system_cleanup_command(app::CommandContext& ctx);

}  // namespace velmora::commands
