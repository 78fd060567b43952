// How the scan engine, the system-space commands and the clean run Windows' own tools: DISM's program
// path, the time-outs and the clock. The defaults are the product's; the test harness changes
// them for a run (Wine always runs its own built-in dism.exe, so its tests name a stand-in).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/result.h"

namespace velmora::engine {

struct SystemToolSettings {
    std::string dism_program;  // empty: the system folder's "Dism.exe"
    std::chrono::milliseconds dism_analysis_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds vss_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds poll{200};
    // Replaces every heavy clean-up's own time-out when set (seconds): run_system_cleanup's tools
    // and the tools a clean runs (DISM, vssadmin, powercfg, net).
    std::optional<uint64_t> cleanup_timeout_secs;
    // Whole Unix seconds now (0 before 1970); empty: the system clock.
    std::function<uint64_t()> now_secs;
};

// The settings in force (a copy).
SystemToolSettings system_tool_settings();
void set_system_tool_settings(SystemToolSettings settings);

// The DISM program of these settings: the configured one, else the system folder's "Dism.exe".
Result<std::string> dism_program(const SystemToolSettings& settings);

// The current time as whole Unix seconds by these settings' clock.
uint64_t now_unix_secs(const SystemToolSettings& settings);

}  // namespace velmora::engine
