// A folder walk for deletion. The root is opened first: it must not be a link or junction
// itself (its own attributes carry no reparse bit) and must sit in its own place; its final path
// is then the base of every check below it. Each entry is deleted only when its handle's final
// path is the root's final path plus the names walked, so a folder swapped for a link while the
// walk runs leads nowhere. Links are never entered.
//
// Typical use (the rule-driven folder clean, remove_dir_tree):
//   auto root = WalkFolder::open_root(path);          // refusal: root.error() is the outcome
//   for (auto& e : root->list().value()) {            // error: the refusal or mapped error
//       if (e.info.attributes.is_reparse_point) ...   // never entered
//       else if (e.info.attributes.is_directory) { auto sub = root->child(e); ...;
//                                                  sub.remove_if_empty(); }
//       else root->delete_entry(e.name);
//   }
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clean/delete_primitives.h"
#include "platform/file_system.h"
#include "utils/result.h"

namespace velmora::platform {
class DeletableEntry;
}

namespace velmora::engine {

class WalkFolder {
public:
    // Opens a walk root. Refused (skipped/system_protected) when it is a link or junction or
    // does not sit in its own place (redirected_to set), or is a drive root; not_found when it is
    // missing; the mapped error when it cannot be opened.
    static Result<WalkFolder, DeleteOutcome> open_root(std::string_view path);

    // The folder's path as walked ("C:\t\sub") and where it must really be.
    const std::string& path() const { return path_; }
    const std::string& expected_final() const { return expected_final_; }
    // Where an entry of this folder must really be: the folder's final path plus its name.
    std::string expected_path_of(std::string_view name) const;

    // The folder's entries (links reported, not followed), after checking that the folder is
    // still where the walk expects it. Error: the refusal (redirected_to set) or the listing's
    // mapped error.
    Result<std::vector<platform::DirEntry>, DeleteOutcome> list() const;

    // A subfolder entry of this folder, to walk. Its entries are checked against this folder's
    // final path plus its name. Do not call it for an entry with the reparse bit.
    WalkFolder child(std::string_view name) const;

    // Deletes one entry of this folder (a file, an empty folder) when it is still where the walk
    // expects it; the mapped error or the refusal otherwise. Success frees the entry's own size
    // (none while the file keeps another name). With `clear_attributes`, read-only, hidden and
    // system are cleared first through the open entry when every name of the file lies in the
    // walked tree.
    DeleteOutcome delete_entry(std::string_view name, bool clear_attributes = false) const;

    // Removes this folder itself when it is empty and still where the walk expects it.
    DeleteOutcome remove_self() const;

private:
    WalkFolder(std::string path, std::string expected_final, std::string root_final)
        : path_(std::move(path)),
          expected_final_(std::move(expected_final)),
          root_final_(std::move(root_final)) {}

    std::string path_;
    std::string expected_final_;
    std::string root_final_;  // the walk root's final path: the tree every entry lies in
};

// A last look at the open entry before it is deleted: false keeps it (skipped/system_protected).
using EntryCheck = std::function<bool(const platform::DeletableEntry& entry)>;

// Deletes the entry at `path` when its handle's final path equals `expected_final` (compared
// as normalize_for_compare does), with one open; the building block of every checked deletion.
// With `clear_within` (a final path), read-only, hidden and system are cleared through the open
// entry first when every name of the file lies in that tree; otherwise they stay. With `check`,
// the open entry is deleted only when the check accepts it. The bytes freed are the file's size
// when its last name went, else 0.
DeleteOutcome delete_checked(std::string_view path, std::string_view expected_final,
                             std::string_view clear_within = {}, const EntryCheck& check = {});

// Tests only: called with a folder's walked path right after it was listed, so a test can swap
// a subfolder for a link between listing and deletion. Pass nullptr to remove.
void set_walk_listed_hook_for_tests(std::function<void(const std::string& folder)> hook);

}  // namespace velmora::engine
