// Drives of the simulated machine (see posix/machine_config.h).
#include "platform/drives.h"

#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>

#include "platform/posix/machine_config.h"
#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

// The drive a path is on, when the machine has it.
Result<sim::SimDrive> drive_of(std::string_view path, bool* is_root = nullptr) {
    auto parsed = sim::parse_windows_path(path);
    if (!parsed) return parsed.error();
    if (is_root) *is_root = parsed->components.empty();
    auto config = sim::load_machine_config();
    if (!config) return config.error();
    auto drive = sim::find_drive(*config, parsed->drive);
    if (!drive) return sim::os_error(ENOENT);
    return *drive;
}

thread_local uint64_t g_walk_bytes = 0;

int add_size(const char*, const struct stat* st, int flag, FTW*) {
    if (flag == FTW_F && S_ISREG(st->st_mode)) g_walk_bytes += static_cast<uint64_t>(st->st_size);
    return 0;
}

// The bytes stored under a host folder (links are not followed).
Result<uint64_t> stored_bytes(const std::string& folder) {
    g_walk_bytes = 0;
    if (::nftw(folder.c_str(), add_size, 64, FTW_PHYS) != 0) return sim::os_error(errno);
    return g_walk_bytes;
}

}  // namespace

uint32_t logical_drives() {
    auto config = sim::load_machine_config();
    if (!config) return 0;
    uint32_t mask = 0;
    for (const auto& d : config->drives) mask |= 1u << (d.letter - 'A');
    return mask;
}

uint32_t drive_type(std::string_view root) {
    auto parsed = sim::parse_windows_path(root);
    if (!parsed) return kDriveNoRootDir;
    auto config = sim::load_machine_config();
    if (!config) return kDriveUnknown;
    auto drive = sim::find_drive(*config, parsed->drive);
    return drive ? drive->type : kDriveNoRootDir;
}

Result<VolumeInfo> volume_information(std::string_view root) {
    auto drive = drive_of(root);
    if (!drive) return drive.error();
    if (drive->failing) return sim::os_error(EIO);
    return VolumeInfo{drive->label, drive->file_system};
}

Result<DiskFreeSpace> disk_free_space(std::string_view directory) {
    bool is_root = false;
    auto drive = drive_of(directory, &is_root);
    if (!drive) return drive.error();
    if (drive->failing) return sim::os_error(EIO);
    uint64_t used = 0;
    if (!is_root || drive->has_folder) {
        auto host = sim::resolve(directory, sim::FinalLink::Followed, sim::Missing::NotAllowed);
        if (!host) return host.error();
        auto bytes = stored_bytes(host->drive_folder);
        if (!bytes) return bytes.error();
        used = *bytes;
    }
    DiskFreeSpace space;
    space.total_bytes = drive->capacity;
    space.total_free_bytes = drive->capacity > used ? drive->capacity - used : 0;
    space.free_to_caller = space.total_free_bytes;
    return space;
}

}  // namespace velmora::platform
