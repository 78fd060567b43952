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

// True when the file itself (a link's own entry, never its target) is owned by SYSTEM,
// Administrators or TrustedInstaller, read through a handle to it: a name a standard user made
// belongs to that user, who could replace it with a link before the restart.
bool restart_owner_allowed(std::string_view path);

}  // namespace velmora::engine
