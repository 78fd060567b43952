// Removing an orphaned user profile safely: refuse anything that may still belong to someone,
// copy the folder to a backup only administrators can read, verify the copy by file count and
// bytes, and only then delete the profile folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::engine {

struct CleanupStats {
    uint64_t backed_up_files = 0;
    uint64_t backed_up_bytes = 0;
    uint64_t deleted_bytes = 0;   // equal to backed_up_bytes
    uint32_t reboot_pending = 0;  // entries left undeleted
};

Json to_json(const CleanupStats& stats);

// Creates the backup root (with its parents) readable by administrators only, unless it
// exists: the identity of the root when this call made it, none when it was there.
Result<std::optional<platform::FileIdentity>> prepare_backup_root(std::string_view backup_root);

// Backs up and deletes the orphaned profile folder `profile_path` into a new folder under
// `backup_root`, which must be owned by the system or administrators, or be the folder
// prepare_backup_root made (`root_made_here`). The error's message() is the display text.
Result<CleanupStats> backup_and_delete_orphan_profile(
    std::string_view profile_path, std::string_view backup_root,
    const std::optional<platform::FileIdentity>& root_made_here = std::nullopt);

// Adds every file below `folder` (a link counts as one file with its own size) to the counters.
Status count_profile_tree(std::string_view folder, uint64_t& files, uint64_t& bytes);

// Copies `source` into `target`, leaving out reparse points, files whose lower-case name begins
// with "ntuser.dat" and, at the top level, the folder AppData.
Status copy_profile_tree(std::string_view source, std::string_view target, bool top_level, uint64_t& files,
                         uint64_t& bytes);

// Deletes everything below `folder`, never entering links; adds each entry left to `leftovers`.
void delete_profile_tree(std::string_view folder, uint32_t& leftovers);

}  // namespace velmora::engine
