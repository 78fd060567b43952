// Deletion at the next start of Windows.
//
// win32: MoveFileExW(native path, no new name, MOVEFILE_DELAY_UNTIL_REBOOT); Windows keeps the
// request in HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\PendingFileRenameOperations
// (REG_MULTI_SZ: source, target pairs; an empty target means delete).
// posix: the same value's strings as a JSON list in registry/PendingFileRenameOperations.json of
// the simulated machine; registering needs an elevated machine (machine.json), else 5, as
// Windows refuses to write the value without administrator rights.
// Error codes are Win32 codes on both lanes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Registers `native_path` ("\??\C:\a\b") for deletion at the next start. It does not look at
// whether the path exists.
Status register_delete_at_restart(std::string_view native_path);

// The strings of PendingFileRenameOperations as stored, in order (none when the value is absent).
Result<std::vector<std::string>> pending_restart_operations();

}  // namespace velmora::platform
