// Where a file may be registered for deletion at the next start. Windows deletes such a file by
// the path registered, long after the check, with nothing re-checked: only places a standard user
// can neither create folders in nor redirect qualify.
#pragma once

#include <string_view>

namespace velmora::engine {

// True for a file in or below one of the system locations under the Windows folder (the shared
// location table: "SoftwareDistribution\Download", "Prefetch", "Minidump", ...; the Windows
// temp folder only for files directly in it, since users may make subfolders there), reached
// without any link, junction or short name on the way.
bool restart_delete_allowed(std::string_view path);

}  // namespace velmora::engine
