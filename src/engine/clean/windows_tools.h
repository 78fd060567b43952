// Where the clean executor finds Windows' tools and the system drive, and the service switch
// the cache clean-ups use around their work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::engine {

// Time-outs of the tools, in seconds.
inline constexpr uint64_t kPowercfgTimeoutSecs = 60;
inline constexpr uint64_t kNetTimeoutSecs = 60;
inline constexpr uint64_t kDismTimeoutSecs = 2700;
inline constexpr uint64_t kVssadminTimeoutSecs = 600;

// The drive of the Windows folder (system_places.h); "C:" when it cannot be told.
std::string system_drive();

// The total free bytes of the system drive; 0 when they cannot be read.
uint64_t system_drive_free_space();

// `name` in the folder "System32" of the Windows folder as Windows names it (never as the
// environment's SystemRoot says: the user sets that). When the Windows folder cannot be told,
// `name` in the system folder itself (never a bare name found through the search path).
std::string system32_exe_path(std::string_view name);

// `name` in the system folder (GetSystemDirectoryW), for the tools that Windows has there
// (powercfg, net).
std::string system_folder_exe_path(std::string_view name);

// Runs "<net> stop|start <service>" (60 s, no input). Only a time-out is logged.
void stop_service(const std::string& net_path, const std::string& service);
void start_service(const std::string& net_path, const std::string& service);

}  // namespace velmora::engine
