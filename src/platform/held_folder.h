// A folder held open, and the files and folders made, opened and read relative to it. Names are
// looked up in the very folder the handle holds, never through its path text again, so a folder
// renamed, moved or swapped for a link after it was opened leads nothing elsewhere. A link at a
// name inside is never followed: where an own file is asked for, only a regular file with one
// name is accepted.
//
// win32: the folder opened itself (CreateFileW, backup semantics, the reparse point not followed);
// names inside made and opened with NtCreateFile and the folder's handle as RootDirectory
// (FILE_OPEN_REPARSE_POINT), listed with GetFileInformationByHandleEx, renamed through the file's
// own handle (FileRenameInfo relative to the folder); final paths from GetFinalPathNameByHandleW.
// posix (simulated machine): open(O_DIRECTORY | O_NOFOLLOW) descriptors, mkdirat/openat with
// O_NOFOLLOW, renameat2; final paths read from /proc/self/fd; a private folder is recorded in
// machine.json ("private_folders", Windows paths) as create_private_directory does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "utils/result.h"

namespace velmora::platform {

// The code of a refused entry: a link, a folder where a file was asked for (or the other way
// round), a file with more than one name, or a folder that does not sit in its own place.
inline constexpr int kRefusedEntry = -2001;
bool is_refused_entry(const Error& error);
Error refused_entry_error(std::string text);

// True for one plain name: not empty, not "." or "..", no separator, colon or NUL.
bool is_single_name(std::string_view name);

enum class FolderAccess {
    Inherited,  // as the folder it is made in gives
    Private,    // readable only by Administrators and SYSTEM, passed on to what is made inside
};

// One of the program's own files, held while a library that opens files by name itself (SQLite)
// opens the same name: the library's file must turn out to be this one.
class ClaimedFile {
public:
    virtual ~ClaimedFile() = default;
    // The library opened the name too. win32: `library_handle` is the library's HANDLE, which
    // must reach this file. posix (the library gives no descriptor): the name, looked at again
    // without following a link, must still be this file.
    virtual Status confirm(void* library_handle) const = 0;
};

class HeldFolder {
public:
    virtual ~HeldFolder() = default;

    // The path it was opened by, or its parent's path joined with its name (for messages).
    virtual const std::string& path() const = 0;
    // Where the folder really is now, in plain form ("C:\a\b").
    virtual Result<std::string> final_path() const = 0;
    virtual Result<FileIdentity> identity() const = 0;

    // The entries inside, read through the handle (a link reported, not followed), in the file
    // system's order. `path` of each entry is this folder's path() joined with its name.
    virtual Result<std::vector<DirEntry>> list() const = 0;

    // A new folder `name` inside, made exclusively: anything at the name (a link included) is
    // AlreadyExists.
    virtual Result<std::unique_ptr<HeldFolder>> create_folder(
        std::string_view name, FolderAccess access = FolderAccess::Inherited) const = 0;
    // The existing folder `name` inside; a link there is refused.
    virtual Result<std::unique_ptr<HeldFolder>> open_folder(std::string_view name) const = 0;

    // A new file `name` inside, made exclusively, for writing.
    virtual Result<std::unique_ptr<NewFile>> create_file(std::string_view name) const = 0;
    // Copies the regular file at `source` (a link at its name is refused, never followed) into a
    // new file `name` inside, with its modification time; the bytes copied.
    virtual Result<uint64_t> copy_file_in(std::string_view name, std::string_view source) const = 0;

    // The whole of the regular file `name` inside, which must have one name; larger than
    // `max_bytes` is refused before a byte is read.
    virtual Result<std::string> read_file(std::string_view name, uint64_t max_bytes) const = 0;
    // The regular file `name` inside (one name), held as hold_file holds a file.
    virtual Result<std::unique_ptr<HeldFile>> hold_file(std::string_view name) const = 0;
    // Renames the regular file `name` inside (one name) to `new_name` inside, through a handle on
    // the file itself; an existing `new_name` is AlreadyExists.
    virtual Status rename_file(std::string_view name, std::string_view new_name) const = 0;
    // Deletes the regular file `name` inside (one name) through a handle on the file itself;
    // anything else at the name is refused and left, nothing there is NotFound.
    virtual Status delete_file(std::string_view name) const = 0;

    // The regular file `name` inside (one name), made first when missing and `create`, held open
    // while a library opens the same name: others may read and write it meanwhile, but not rename
    // or delete it (win32).
    virtual Result<std::unique_ptr<ClaimedFile>> claim_file(std::string_view name, bool create) const = 0;
};

// Opens the folder at `path` itself. Refused: a link or junction at the path, and a folder that
// does not sit in its own place (its final path is not its parent's final path plus its name).
Result<std::unique_ptr<HeldFolder>> hold_folder(std::string_view path);

// Whether a folder opened at `path`, whose handle is at `final_path`, sits in its own place: its
// final path is its parent's final path plus its own name (a drive root is its own place).
bool sits_in_own_place(std::string_view path, std::string_view final_path);

}  // namespace velmora::platform
