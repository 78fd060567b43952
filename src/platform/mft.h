// Direct reader of an NTFS volume's Master File Table: boot sector geometry, the $MFT's own
// extents, update-sequence fixups and the file-record parser, streamed by the "mft-reader" thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ntfs_error.h"
#include "platform/volume.h"
#include "platform/volume_index.h"

namespace velmora::platform::mft {

inline constexpr uint64_t kMaxRecords = 8'000'000;
// What the index may cost while it is read: every entry kept (base records, records waiting for
// their extension parts, and the extension parts themselves) counts its name's bytes plus a fixed
// cost, as the change-journal enumeration counts its records.
inline constexpr uint64_t kMaxIndexBytes = 1'073'741'824;  // 1 GiB
inline constexpr uint64_t kEntryCost = 72;
inline constexpr uint64_t kMaxMftBytes = 0x800000000ull;  // 32 GiB
inline constexpr size_t kChunkTarget = 8'388'608;         // 8 MiB
inline constexpr size_t kChannelCapacity = 4;
inline constexpr size_t kIoUnit = 4096;  // boot sector and record 0 are read in these units

struct VolumeGeometry {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint32_t cluster_size = 0;
    uint64_t mft_start_cluster = 0;
    uint32_t record_size = 0;
    uint64_t volume_bytes = 0;  // (total sectors + 1) x bytes per sector: the bound of every run

    uint64_t volume_clusters() const { return cluster_size ? volume_bytes / cluster_size : 0; }
};

struct DataRun {
    bool sparse = false;
    int64_t start_cluster = 0;  // allocated runs only, never negative
    uint64_t length = 0;        // clusters, never 0
};

// Checks the boot sector and derives the geometry (texts of the failures as the user sees them).
NtfsResult<VolumeGeometry> parse_boot_sector(std::span<const uint8_t> boot);

// Decodes a data-run list into `runs` (appending). Returns false on any malformed run, on
// arithmetic overflow, or on a run that reaches past `volume_clusters`.
bool decode_runs(std::span<const uint8_t> list, uint64_t volume_clusters, std::vector<DataRun>& runs);

// The length of a mapping in clusters, sparse runs included; none when the sum passes 2^64-1.
std::optional<uint64_t> total_clusters(std::span<const DataRun> runs);

// True when a mapping can be a stream of the volume: its length (sparse runs included) is within
// the volume's clusters and no two allocated runs share a cluster.
bool mapping_fits_volume(std::span<const DataRun> runs, uint64_t volume_clusters);

// Repairs in place every whole file record in the first `length` bytes of `buffer`; a record
// whose check words do not match is invalidated (its first byte set to 0).
void apply_fixups(uint8_t* buffer, size_t length, uint32_t record_size);

// A base record whose names or unnamed data may sit in extension records (it has an attribute list).
struct PendingBase {
    RecordNumber record{};
    IndexRecord entry;  // name empty when none was found in the base record
    bool name_is_dos = false;
    bool has_size = false;
};

// What an extension record contributes to its base record.
struct ExtensionPart {
    FileReference base = 0;  // the base record's reference, sequence number included
    std::optional<std::string> name;
    FileReference parent = 0;
    bool name_is_dos = false;
    std::optional<uint64_t> size;
};

struct ChunkRecords {
    std::vector<IndexRecord> records;  // base records complete in themselves, in record order
    std::vector<PendingBase> pending;
    std::vector<ExtensionPart> extensions;
};

// Parses the whole records of `bytes` (fixups already applied); slot i is record first_record + i.
ChunkRecords parse_mft_chunk(std::span<const uint8_t> bytes, uint32_t record_size, RecordNumber first_record);

// Parses the record slots [first_slot, end_slot) of `bytes` into `out` (slot i is record
// first_record + i); the parallel reader hands each worker one range.
void parse_range(const uint8_t* bytes, size_t first_slot, size_t end_slot, uint32_t record_size,
                 RecordNumber first_record, ChunkRecords& out);

// Merges extension parts into their pending base records and the result into `records`
// (kept in ascending record order).
void merge_extensions(std::vector<IndexRecord>& records, std::vector<PendingBase> pending,
                      const std::vector<ExtensionPart>& extensions);

// Fills the whole buffer from `offset` (SetFilePointerEx, then ReadFile until full).
NtfsStatus read_volume_at(Volume& volume, uint64_t offset, std::span<uint8_t> buffer);

// How one read may end early: the scan's cancel flag (none: never) and the bounds of the index
// (lowered only by tests).
struct ReadOptions {
    const std::atomic<bool>* cancel = nullptr;
    uint64_t max_records = kMaxRecords;
    uint64_t max_bytes = kMaxIndexBytes;
};

// Reads the MFT of an open volume into an index (the part of read_mft_index after the open).
// A record whose data size passes the volume keeps size 0: its size is unknown. Fails with
// Cancelled soon after the cancel flag is set, and with MemoryLimit past either bound.
NtfsResult<VolumeIndex> read_mft_from_volume(Volume& volume, const ReadOptions& options = {});

// Opens the volume of the drive read-only and reads its MFT; logs its outcome.
NtfsResult<VolumeIndex> read_mft_index(std::string_view drive, const std::atomic<bool>* cancel = nullptr);

}  // namespace velmora::platform::mft
