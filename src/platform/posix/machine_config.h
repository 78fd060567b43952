// machine.json at the simulated machine's root: facts about the machine that the folder tree
// cannot express. Read afresh on each call, so a test may change it between calls.
//
//   {
//     "elevation": "elevated" | "not_elevated" | "query_fails",   (default "not_elevated")
//     "network": "offline" | "online",            (default "offline": only loopback hosts answer)
//     "shell_launch": "accepted" | "declined",    (default "accepted"; declined: every start of a
//                                                  program is refused with 1223, ERROR_CANCELLED)
//     "unelevated_launch": "works" | "fails" | "elevation_required",
//                                                 (default "works": the shell's un-elevated route;
//                                                  fails: 5; elevation_required: 740, as for a
//                                                  program that asks for administrator rights)
//     "drives": [
//       {"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
//        "capacity": 256000000000, "failing": false}
//     ],
//     "registry_denied": ["HKLM\\SOFTWARE\\Vendor\\Locked"]   keys (and the keys below them)
//   }                                                        that answer "access denied"
//
// Drive types: "fixed", "removable", "network", "cdrom", "ramdisk", "unknown". Every field but
// "letter" may be left out. A drive folder (C, D, ...) without an entry is a fixed NTFS drive
// with no label and kDefaultCapacity bytes; an entry without a folder is a drive with nothing
// stored on it. A failing drive answers volume and space queries with an I/O error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace velmora::platform::sim {

inline constexpr uint64_t kDefaultCapacity = 256ull * 1024 * 1024 * 1024;

struct SimDrive {
    char letter = 'C';  // upper case
    uint32_t type = 3;  // a GetDriveTypeW value
    std::string label;
    std::string file_system = "NTFS";
    uint64_t capacity = kDefaultCapacity;
    bool failing = false;
    bool has_folder = false;  // the machine has a folder for it
};

enum class Elevation { Elevated, NotElevated, QueryFails };

enum class UnelevatedLaunch { Works, Fails, ElevationRequired };

struct MachineConfig {
    Elevation elevation = Elevation::NotElevated;
    std::vector<SimDrive> drives;              // every drive of the machine, in letter order
    std::vector<std::string> registry_denied;  // key paths such as HKLM\SOFTWARE\X
    bool network_online = false;
    bool shell_launch_declined = false;
    UnelevatedLaunch unelevated_launch = UnelevatedLaunch::Works;
};

// Reads machine.json (absent: the defaults) and the drive folders. An error for a machine
// without root or a machine.json that cannot be read or understood.
Result<MachineConfig> load_machine_config();

// The drive with this letter, if the machine has it.
std::optional<SimDrive> find_drive(const MachineConfig& config, char letter);

}  // namespace velmora::platform::sim
