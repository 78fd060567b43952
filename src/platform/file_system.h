// The file facility: every file-system access of the core goes through here, with Windows
// paths ("C:\Users\x\AppData\Local") in UTF-8. Walks and type checks report reparse points and
// never follow them unless the call says it follows links.
//
// Paths are absolute with a drive letter ("C:\x", forward slashes accepted). An empty path, a
// relative path and a rooted path without drive ("\Temp") are "not found" on both lanes.
// Errors carry the system's own text followed by " (os error N)", and `code()` holds N: errno
// on posix, GetLastError() on win32. Use fs_error_kind() to branch portably.
//
// win32: the wide Win32 file API (long paths get the "\\?\" prefix). posix: the simulated
// machine under VELMORA_SIM_ROOT (see posix/sim_machine.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Seconds and nanoseconds since the Unix epoch (UTC).
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

struct FileAttributes {
    bool is_directory = false;
    bool is_reparse_point = false;  // a junction or symbolic link (a host symlink in the stand-in)
    bool is_readonly = false;
    bool is_hidden = false;
    bool is_system = false;
    uint32_t raw = 0;  // the Windows FILE_ATTRIBUTE_* bits, as the stand-in would report them
};

struct FileInfo {
    FileAttributes attributes;
    uint64_t size = 0;  // 0 for folders
    FileTime modified;
    FileTime created;
    FileTime accessed;
};

struct DirEntry {
    std::string name;  // the entry's own name
    std::string path;  // the folder's path joined with the name, with a backslash
    FileInfo info;     // the entry's own metadata (a link is not followed)
    // False when the name did not convert cleanly (win32: an unpaired surrogate, replaced in
    // `name`; posix: bytes that are not valid UTF-8).
    bool name_converted = true;
};

// Creates the folder and every missing parent. Success when it exists already as a folder.
Status create_directories(std::string_view path);

// Writes `bytes` to the file, creating it or truncating an existing one, in one call.
Status write_file(std::string_view path, std::string_view bytes);

// Creates a new file holding `bytes`; fails (FsErrorKind::AlreadyExists) when the name exists
// (a link at the name included: it is never followed), so that two writers never replace each
// other's file and a planted link never steers the write.
Status write_new_file(std::string_view path, std::string_view bytes);

// No bound on the size read_file accepts.
inline constexpr uint64_t kAnyFileSize = UINT64_MAX;

// Reads the whole of a regular file. Anything else at the path (a folder, a pipe, a device) is
// refused at once, without waiting on it; a file larger than `max_bytes` is refused before a
// byte of it is read. Callers reading small text files of their own pass a bound.
Result<std::string> read_file(std::string_view path, uint64_t max_bytes = kAnyFileSize);

// The texts of read_file's two refusals.
Error not_a_regular_file_error();
Error file_too_large_error(uint64_t size, uint64_t max_bytes);

// A file opened for appending. Writes go to the end of the file; closed at scope end.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    virtual Status write(std::string_view bytes) = 0;
    virtual Status flush() = 0;
};

// Opens the file for appending, creating it when missing.
Result<std::unique_ptr<AppendFile>> open_append(std::string_view path);

// Creates a new file for appending; fails (FsErrorKind::AlreadyExists) when anything has the
// name, a link included (never followed).
Result<std::unique_ptr<AppendFile>> create_append_new(std::string_view path);

// The number of names (hard links) of the entry itself; a link at the path is not followed.
Result<uint32_t> name_count(std::string_view path);

// Which file an open handle reaches: the volume and the file's number on it. Two names of one
// file (hard links) have one identity. `links` is the number of names the file has.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint32_t links = 1;
    bool same_file(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};

// A file opened for reading only, shared with readers, writers and deleters; closed at scope
// end. Reads are positioned: they do not depend on or move a file position.
class ReadOnlyFile {
public:
    virtual ~ReadOnlyFile() = default;
    // The current length of the file.
    virtual Result<uint64_t> length() = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    virtual Result<size_t> read_at(uint64_t offset, void* buffer, size_t size) = 0;
    virtual Result<FileIdentity> identity() = 0;
};

// Opens a file (links followed) for reading. A folder is not opened.
Result<std::unique_ptr<ReadOnlyFile>> open_read_only(std::string_view path);

// Lists a folder (without "." and ".."), in the order the file system returns entries (NTFS:
// by upper-cased name; the posix stand-in sorts alike).
// A failure part-way through the listing is an error: no partial list is returned.
// The listing stops once it holds `max_entries` entries (posix: the first ones the host returns,
// then sorted), so a folder of millions of entries is never held whole.
Result<std::vector<DirEntry>> list_directory(std::string_view path, size_t max_entries = SIZE_MAX);

// Metadata through the path, following links.
Result<FileInfo> metadata(std::string_view path);

// Metadata of the entry itself; a reparse point is reported, not followed.
Result<FileInfo> symlink_metadata(std::string_view path);

// True when the path names an existing entry (without following a final link).
bool exists(std::string_view path);

// True when the path names a regular file itself: not a folder, a link, a pipe or a device.
bool is_regular_file(std::string_view path);

// Deletes one file. Fails on a folder.
Status remove_file(std::string_view path);

// Removes an empty folder.
Status remove_directory(std::string_view path);

// Renames, replacing an existing target file.
Status rename_replace(std::string_view from, std::string_view to);

// Sets the last-modification time of a file or folder (following links).
Status set_modified_time(std::string_view path, FileTime modified);

// The kind of a file-facility error, for callers that branch on why a call failed.
enum class FsErrorKind {
    Other,
    NotFound,          // the file, a folder on the way, or the drive does not exist
    PermissionDenied,  // access denied (a folder given to remove_file included)
    InUse,             // a sharing or lock violation: another process has the file open
    AlreadyExists,
    NotEmpty,  // a folder that still has entries
    PathTooLong,
    InvalidName,  // a name the file system does not accept
};
FsErrorKind fs_error_kind(const Error& error);

}  // namespace velmora::platform
