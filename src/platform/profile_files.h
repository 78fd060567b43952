// The file calls the profile scan and the orphan-profile clean-up need beyond the file
// facility: telling a link or junction from other reparse points, creating a folder only
// administrators can read, telling whether a file is held open by another process, and which
// folder a path reaches. (The backup itself is copied through held_folder.h.)
//
// win32: FindFirstFileW's reparse tag, CreateDirectoryW with a protected DACL (Administrators and
// SYSTEM, full control, inherited by what is created inside), CreateFileW with no sharing; the
// identity from GetFileInformationByHandle (volume serial number and file index).
// posix (simulated machine): every host symlink is a name surrogate; a private folder is created
// and recorded in machine.json ("private_folders", Windows paths); a file listed under "in_use" in
// machine.json is held (32); the identity is the host's device and inode number of where the path
// leads.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "utils/result.h"

namespace velmora::platform {

// True when the entry is a reparse point whose tag is a name surrogate (a symbolic link or a
// junction); false for any other entry, other reparse points included.
Result<bool> is_name_surrogate(std::string_view path);

// Creates one folder (its parent must exist) readable only by Administrators and SYSTEM.
Status create_private_directory(std::string_view path);

// True when the file cannot be opened exclusively because another process holds it open (a
// sharing or lock violation); false when it can; other failures are errors.
Result<bool> is_file_held(std::string_view path);

// Which file or folder the path reaches, every link, junction and short name on the way (the
// last one included) followed: two paths reach the same folder when their identities are the
// same file.
Result<FileIdentity> path_identity(std::string_view path);

}  // namespace velmora::platform
