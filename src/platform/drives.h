// Drives and volumes: which drive letters exist, their type, label, file system and space.
//
// win32: GetLogicalDrives, GetDriveTypeW, GetVolumeInformationW, GetDiskFreeSpaceExW.
// posix: the simulated machine; machine.json at its root describes the drives (see
// posix/machine_config.h), and a drive's free space is its capacity minus the bytes stored in
// its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// GetDriveTypeW's values.
inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdRom = 5;
inline constexpr uint32_t kDriveRamDisk = 6;

// The name of a drive type: "removable", "fixed", "network", "cdrom", "ramdisk", else "unknown".
inline std::string_view drive_type_name(uint32_t type) {
    switch (type) {
        case kDriveRemovable: return "removable";
        case kDriveFixed: return "fixed";
        case kDriveRemote: return "network";
        case kDriveCdRom: return "cdrom";
        case kDriveRamDisk: return "ramdisk";
        default: return "unknown";
    }
}

// The drives present, one bit each: bit 0 is A:, bit 25 is Z:. 0 when the query fails.
uint32_t logical_drives();

// The type of the drive whose root is given ("C:\"), one of the values above.
uint32_t drive_type(std::string_view root);

struct VolumeInfo {
    std::string label;        // empty when the volume has none
    std::string file_system;  // "NTFS", "FAT32", "exFAT", ...
};

// The label and file-system name of the volume whose root is given ("C:\").
Result<VolumeInfo> volume_information(std::string_view root);

struct DiskFreeSpace {
    uint64_t free_to_caller = 0;
    uint64_t total_bytes = 0;
    uint64_t total_free_bytes = 0;
};

// The space of the volume holding `directory` (a root "C:\" or any folder on it).
Result<DiskFreeSpace> disk_free_space(std::string_view directory);

}  // namespace velmora::platform
