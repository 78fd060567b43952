// The delete primitives of the clean executor. Every deletion opens the entry itself and deletes
// through that handle only when the handle's final path is the entry's own place (its folder's
// final path plus its own name); otherwise nothing is deleted and the outcome is the refusal
// (skipped / system_protected with `redirected_to` set), which the executor logs as
// WARN "删除前复核发现路径指向其他位置，拒绝删除" (path, final_path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/clean/clean_outcome.h"

namespace velmora::engine {

struct DeleteOutcome {
    CleanResult result = CleanResult::Success;
    std::optional<SkipReason> skip_reason;
    uint64_t freed_bytes = 0;  // 0 unless result is Success
    // Set for the re-check refusal: where the entry really led ("" when that could not be told).
    std::optional<std::string> redirected_to;
    // Skipped because of the error code 32 or 33 (only these may be scheduled for restart).
    bool in_use = false;
    // A folder's files that were tried and not deleted, by reason (whatever the folder's result).
    FailedFiles failed_files;
    // Of `freed_bytes`, those registered for deletion at the next restart.
    uint64_t restart_bytes = 0;

    bool succeeded() const { return result == CleanResult::Success; }
    bool redirected() const { return redirected_to.has_value(); }
};

// The re-check refusal for an entry found at `final_path`.
DeleteOutcome redirected_outcome(std::string final_path);

// The outcome of a failed final-path resolution: a path that cannot be resolved (1921) is the
// refusal; anything else is mapped.
DeleteOutcome resolution_failure(uint32_t code);

// The outcome of a Windows error code (low 16 bits): 2/3 not_found/already_deleted,
// 5 skipped/permission_denied, 32/33/145 skipped/file_in_use, 206 skipped/path_too_long, any
// other failed/unknown (WARN "文件删除遇到未知错误" with `error_code`). No bytes.
DeleteOutcome map_win32_delete_error(uint32_t code);

// Deletes one file, link or empty folder, re-checked against its folder's final path. Success
// frees the entry's own size (none while the file keeps another name). With `clear_attributes`,
// read-only, hidden and system are cleared first through the open entry, unless the file has
// another name (then they stay and Windows refuses: permission_denied); a failure to clear logs
// WARN "清除文件属性失败" (path, error).
DeleteOutcome delete_file_entry(std::string_view path, bool clear_attributes = false);

// Deletes a folder tree file by file, never entering or following links (a link inside counts
// as failed; a root that is itself a link is refused). Every entry is re-checked against the
// root's final path plus the names walked; a file's attributes are cleared through its open
// entry when all its names lie in the tree. Success (root removed or something deleted) with
// the bytes freed; else, when something was left, skipped with the reason LeftBehind gives a
// folder from which nothing went; else not_found. The files not deleted are `failed_files`.
DeleteOutcome remove_dir_tree(std::string_view path);

// True when the entry's own attributes are known and carry the reparse bit (0x400).
bool is_reparse_point(std::string_view path);

}  // namespace velmora::engine
