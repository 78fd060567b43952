// Checked deletion: the calls with which the clean side looks at and deletes one entry without
// being led elsewhere by a link, a junction or a short name. Every error's code() is a Win32
// error code on both lanes (kWin*), so callers map failures the same way everywhere.
//
// win32: GetFileAttributesW / SetFileAttributesW; CreateFileW on the entry itself (DELETE |
// FILE_READ_ATTRIBUTES, all sharing, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT),
// GetFinalPathNameByHandleW, attributes cleared through a second handle to the same open file
// (ReOpenFile, FileBasicInfo), the file's names from FindFirstFileNameW, and deletion through
// that handle (FileDispositionInfo).
//
// posix (simulated machine): the entry's folder is opened (O_DIRECTORY) and its final path read
// from the open descriptor; the entry is looked at with fstatat(AT_SYMLINK_NOFOLLOW) and deleted
// with unlinkat on that descriptor. A host symlink's final path is where it leads (empty when it
// leads nowhere inside the machine). machine.json may add:
//   "in_use": ["C:\\a\\locked.tmp", ...]        opening these for deletion fails with 32
//   "file_attributes": {"C:\\a\\b": ["readonly", "hidden", "system"]}   extra attribute bits
//   "slow_deletes": {"C:\\a\\stuck.tmp": 60000}   opening these for deletion takes that many ms
// A read-only entry (sidecar, or a host file without owner write permission) cannot be deleted
// (5); a folder with entries gives 145; a missing entry 2, a missing folder on the way 3; a
// name longer than 255 characters 206; a name Windows refuses 123.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Win32 error codes the clean side tells apart.
inline constexpr uint32_t kWinFileNotFound = 2;
inline constexpr uint32_t kWinPathNotFound = 3;
inline constexpr uint32_t kWinAccessDenied = 5;
inline constexpr uint32_t kWinSharingViolation = 32;
inline constexpr uint32_t kWinLockViolation = 33;
inline constexpr uint32_t kWinInvalidName = 123;
inline constexpr uint32_t kWinDirNotEmpty = 145;
inline constexpr uint32_t kWinNotSupported = 50;
inline constexpr uint32_t kWinFilenameExcedRange = 206;
inline constexpr uint32_t kWinCantResolveFilename = 1921;  // a link loop, or (posix) out of the machine

// The entry, or a folder on its way, is not there.
inline bool names_nothing(const Error& error) {
    const auto code = static_cast<uint32_t>(error.code());
    return code == kWinFileNotFound || code == kWinPathNotFound;
}

// Another process holds the entry open without sharing it.
inline bool held_by_another(const Error& error) {
    const auto code = static_cast<uint32_t>(error.code());
    return code == kWinSharingViolation || code == kWinLockViolation;
}

// Windows FILE_ATTRIBUTE_* bits.
inline constexpr uint32_t kAttrReadonly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrReparsePoint = 0x400;

// The attributes of the entry itself, as GetFileAttributesW gives them (a link is reported with
// the reparse bit, not followed).
Result<uint32_t> entry_attributes(std::string_view path);

// Clears read-only, hidden and system: SetFileAttributesW(FILE_ATTRIBUTE_NORMAL).
// posix: drops the sidecar entry and gives the owner write permission.
Status set_attributes_normal(std::string_view path);

// The final path of the path with every link, junction and short name on the way resolved, in
// plain form ("C:\a\b", no "\\?\"), from a handle opened for attributes only (FILE_READ_ATTRIBUTES,
// all sharing, backup semantics; links followed). A path that leads out of the machine (posix)
// has none: kWinCantResolveFilename.
Result<std::string> resolve_final_path(std::string_view path);

// One entry opened itself for deletion. Nothing is deleted until delete_now().
class DeletableEntry {
public:
    virtual ~DeletableEntry() = default;

    // The entry's own attributes and size (from the handle: a link's, never its target's).
    virtual uint32_t attributes() const = 0;
    virtual uint64_t size() const = 0;
    // Where the handle really is, in plain form. Empty when that cannot be told.
    virtual const std::string& final_path() const = 0;
    // How many names (hard links) the entry has; 1 for a folder.
    virtual uint32_t link_count() const = 0;

    // Every name of the entry as a plain path ("C:\a\b"), read for the open entry. posix, and
    // Windows without a working FindFirstFileNameW (Wine): not known (kWinNotSupported).
    virtual Result<std::vector<std::string>> names() const = 0;

    // Clears read-only, hidden and system through the open entry (the name is not looked up
    // again); attributes() follows.
    virtual Status clear_attributes() = 0;

    // Deletes the entry through the handle: a file, an empty folder or a link itself.
    virtual Status delete_now() = 0;
};

// Opens the entry for deletion. Errors: 2, 3, 5, 32, 33, 123, 206 and whatever else the
// system says.
Result<std::unique_ptr<DeletableEntry>> open_for_delete(std::string_view path);

}  // namespace velmora::platform
