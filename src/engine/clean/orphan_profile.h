// Removing an orphaned user profile safely: refuse anything that may still belong to someone,
// copy the folder to a backup only administrators can read, verify the copy by file count and
// bytes, and only then delete the profile folder.
//
// The backup root is opened once and every folder and file of the copy is made relative to that
// handle, never through path text: a root renamed or swapped for a link after its checks leads
// no copy elsewhere, and the backup folder must still lie in the root's checked place before
// anything is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::engine {

struct CleanupStats {
    uint64_t backed_up_files = 0;
    uint64_t backed_up_bytes = 0;
    // What left the profile's volume: the bytes the deletion removed (a file counts when its last
    // name goes), less the copied bytes when the backup lies on that same volume.
    uint64_t deleted_bytes = 0;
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

// Adds every file in the held backup folder and below it (a link counts as one file with its own
// size) to the counters, read through the handles only.
Status count_profile_tree(const platform::HeldFolder& folder, uint64_t& files, uint64_t& bytes);

// Adds what copy_profile_tree takes from `source` to the counters: the same walk and skips,
// counted on its own.
Status count_backup_source(std::string_view source, uint64_t& files, uint64_t& bytes);

// Copies `source` into the held `target`, leaving out reparse points, files whose lower-case name
// begins with "ntuser.dat" and, at the top level, the folder AppData. Every folder and file is
// made relative to `target`.
Status copy_profile_tree(std::string_view source, const platform::HeldFolder& target, bool top_level,
                         uint64_t& files, uint64_t& bytes);

// Deletes everything below `folder`, never entering links; adds each entry left to `leftovers`
// and the bytes each deletion removed to `freed`.
void delete_profile_tree(std::string_view folder, uint32_t& leftovers, uint64_t& freed);

// Tests only: called once the backup root has passed its checks, with the root's path and the
// name the backup folder will get, before the backup folder is made. Pass nullptr to remove.
void set_backup_root_checked_hook_for_tests(
    std::function<void(const std::string& root, const std::string& backup_name)> hook);

}  // namespace velmora::engine
