// The history store's files as SQLite opens and deletes them. SQLite opens the database, its
// write-ahead log and its rollback journal by name itself, and deletes the log and the journal by
// name: in the app-data folder, where the user's own programs can put a link or a second name at
// any of those names at any moment. This VFS wraps the system's default one:
// - each file SQLite opens is first opened by the program relative to the held app-data folder,
//   without following a link (made when missing), and must be a regular file with one name; it
//   stays held until SQLite has opened the name too, and SQLite's file must be that very file,
//   else SQLite gets no file (SQLITE_CANTOPEN) and nothing is read, truncated or written;
// - a file SQLite deletes is opened the same way and deleted through that handle only when it
//   is a regular file with one name; a link or a second name is left alone (SQLite then fails the
//   statement when the deletion was needed).
// Only files of folders granted for the life of a connection are served; SQLite's nameless
// temporary files go to the default VFS as they are. (The shared-memory index "-shm" is opened by
// the default VFS past any shim: connections run in exclusive locking mode so that it never is.)
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/held_folder.h"
#include "utils/result.h"

namespace velmora::services::history_vfs {

// The VFS's name for sqlite3_open_v2, registered on first use; an error when SQLite has no
// default VFS to wrap.
Result<const char*> name();

// A file the VFS refused: its Windows path and why.
struct Refusal {
    std::string path;
    Error reason;
};

// Lets the files of one folder be opened while the grant lives: `library_folder` is the folder
// as SQLite names it (the folder part of the name given to sqlite3_open_v2), `windows_folder` its
// Windows path (for messages), `folder` the folder held open. One connection uses a grant.
class FolderGrant {
public:
    FolderGrant(std::string library_folder, std::string windows_folder,
                std::unique_ptr<platform::HeldFolder> folder);
    ~FolderGrant();
    FolderGrant(const FolderGrant&) = delete;
    FolderGrant& operator=(const FolderGrant&) = delete;

    // The last file of this folder the VFS refused since the last call.
    std::optional<Refusal> take_refusal();

    struct Entry;  // what the VFS looks the grant up by

private:
    Entry* entry_;
};

}  // namespace velmora::services::history_vfs
