// The simulated Windows machine of the posix stand-in.
//
// The variable VELMORA_SIM_ROOT names a host folder that stands for one Windows machine:
//   C/, D/, ...   one folder per fixed drive: C:\Windows\Temp is $VELMORA_SIM_ROOT/C/Windows/Temp
//   registry/     (reserved) the registry hives, as plain files
//   images/       (reserved) raw volume images, so that \\.\C: can be opened and read
//   tools/        (reserved) stand-ins for Windows' own tools (powercfg, vssadmin, DISM.exe, ...)
//   machine.json  (reserved) facts about the machine (elevation, delete-at-restart entries, ...)
//
// Windows paths map onto it like this:
// - "X:\a\b" (or "X:/a/b", or "\\?\X:\a\b"): the drive folder X, then each component. A drive
//   letter and each component are matched without regard to case: the exact name first, else
//   a case-insensitive scan of the host folder. "X:" alone is the drive root.
// - "." and ".." are resolved lexically; ".." above the drive root, an empty path, a path
//   without drive ("a\b", "\Temp") and a drive-relative path ("C:a") are "not found".
// - Names with characters Windows refuses (< > : " | ? * and control characters) are invalid.
// - Host symlinks stand for reparse points: they are reported, and followed only when the call
//   follows links and the target stays inside the machine; otherwise the path is "not found".
// Without VELMORA_SIM_ROOT the machine has no drives and every path call fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform::sim {

// The error text of an OS error number: "<strerror text> (os error N)", code() = N.
Error os_error(int err);

// Reads one of the stand-in's own host files (machine.json, a registry hive): a regular file of
// at most `max_bytes`, refused at once otherwise. A missing file is ENOENT.
Result<std::string> read_host_file(const std::string& host_path, uint64_t max_bytes);

// machine.json and the stand-in's other JSON files are a few lines; anything much larger is not one.
inline constexpr uint64_t kMachineFileMaxBytes = 4 * 1024 * 1024;

// The host folder of the machine (VELMORA_SIM_ROOT, without a trailing slash).
Result<std::string> machine_root();

// A Windows path taken apart lexically: the drive letter (upper case) and the components.
struct WindowsPath {
    char drive = 'C';
    std::vector<std::string> components;
};
Result<WindowsPath> parse_windows_path(std::string_view path);

enum class FinalLink { NotFollowed, Followed };
enum class Missing {
    NotAllowed,    // every component must exist
    FinalAllowed,  // the last component may be missing (creating a file)
    AllAllowed,    // any trailing run of components may be missing (creating folders)
};

struct HostPath {
    std::string host;     // the host path
    size_t existing = 0;  // how many components (from the front) exist on the host
    size_t total = 0;     // how many components the Windows path has
    bool final_exists() const { return existing == total; }
    std::string drive_folder;        // the host folder of the drive
    std::vector<std::string> parts;  // host names of the components (given names where missing)
};

// Maps a Windows path onto the host. Existing components are taken with their host spelling;
// missing ones (where allowed) keep the given spelling.
Result<HostPath> resolve(std::string_view path, FinalLink final_link, Missing missing);

// True when the host path (after following every link) lies inside the machine.
bool inside_machine(const std::string& host_path);

// The host name of `name` inside the host folder `folder`: the exact name when it exists, else
// the first entry equal to it without regard to case. Empty when there is none.
std::string find_entry(const std::string& folder, const std::string& name);

// The host path with every link followed (realpath); empty when it cannot be resolved.
std::string real_path(const std::string& path);

// The Windows path of a real host path (every link already resolved) inside a drive folder of
// the machine ("C:\a\b"); empty for a path outside the machine's drives.
std::string windows_path_of(const std::string& real);

}  // namespace velmora::platform::sim
