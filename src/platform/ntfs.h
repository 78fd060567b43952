// The NTFS volume index: volume access, the build driver (direct MFT read with the change
// journal as fallback), path rebuilding, and the change-journal activation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ntfs_error.h"
#include "platform/volume.h"
#include "platform/volume_index.h"

namespace velmora::platform {

// "\\.\X:" for a drive text ("c", "C:", "c:\" -> "\\.\C:"; "" -> "\\.\C:"); a text that already
// begins with "\\.\" is returned unchanged.
std::string volume_device_path(std::string_view drive);

// Opens the drive's volume read-only or read-write; failures carry the VolumeOpen texts.
NtfsResult<std::unique_ptr<Volume>> open_volume_read(std::string_view drive);
NtfsResult<std::unique_ptr<Volume>> open_volume_rw(std::string_view drive);

// Builds the index of the drive's volume: the MFT first, the change journal when that fails.
// Only a volume the system reports as NTFS is read (NotNtfs otherwise). With `cancel` set the
// build stops soon and fails with Cancelled, without the journal road. The index is immutable
// once built.
NtfsResult<SharedVolumeIndex> build_volume_index(std::string_view drive,
                                                 const std::atomic<bool>* cancel = nullptr);

// A directory's full reference to its record, borrowed from the index.
using DirectoryMap = std::unordered_map<FileReference, const IndexRecord*>;

// The record's full path under `root` ("C:\"), or none when its parent chain does not end at
// the root (record 5): a chain that is broken, ends at a parent reference of 0 or at another
// directory that is its own parent, or is deeper than 128 directories; or when a name on it
// cannot appear in a Windows path.
std::optional<std::string> resolve_record_path(const IndexRecord& record, const DirectoryMap& directories,
                                               std::string_view root);

// True when the name can be one component of a Windows path.
bool is_valid_win32_name(std::string_view name);

// Change journal (usn_journal.cpp).
NtfsResult<bool> is_ntfs_volume(std::string_view drive);
// Api when the file-system name cannot be read; NotNtfs (the name, or "未知") when it is not NTFS.
NtfsStatus require_ntfs(std::string_view drive);
NtfsResult<VolumeIndex> enumerate_usn(std::string_view drive, const std::atomic<bool>* cancel = nullptr);
NtfsStatus create_usn_journal(Volume& volume);
// Creates the journal on every fixed drive; returns the number of drives where that failed.
uint32_t activate_usn_on_fixed_drives();

namespace usn {
inline constexpr size_t kOutputBytes = 1'048'576;
inline constexpr uint64_t kMemoryLimit = 268'435'456;
inline constexpr size_t kMinRecord = 60;

// Walks the records of one FSCTL_ENUM_USN_DATA output (`returned` bytes: the next start reference,
// then USN_RECORD_V2 records), appending index records and adding to the memory estimate.
// Fails with MemoryLimit when the estimate passes 256 MiB.
NtfsStatus parse_enum_output(std::span<const uint8_t> returned, std::vector<IndexRecord>& records,
                             uint64_t& estimate);

// Enumerates the records of an open volume with FSCTL_ENUM_USN_DATA (the loop of enumerate_usn
// after the opens): from reference 0 until end of file, a reply without records or a start
// reference of 0; Cancelled before the next call once `cancel` is set.
NtfsResult<VolumeIndex> enumerate_volume(Volume& volume, const std::atomic<bool>* cancel = nullptr);

// The 32-byte MFT_ENUM_DATA_V1 input starting at `start`.
std::vector<uint8_t> enum_input(uint64_t start);
}  // namespace usn

}  // namespace velmora::platform
