// The volume index: one record per in-use file or directory of an NTFS volume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::platform {

// A full file reference: MFT record number in bits 0-47, sequence number in bits 48-63.
using FileReference = uint64_t;
// The MFT record number alone (the low 48 bits of a reference): a type of its own, so that a
// record number is never taken for a reference or looked up in a table keyed by references.
enum class RecordNumber : uint64_t {};

inline constexpr uint64_t kRecordNumberMask = 0xFFFFFFFFFFFFull;
inline constexpr RecordNumber kRootRecord{5};
inline constexpr RecordNumber kExtendRecord{11};
inline constexpr size_t kIndexReserve = 524288;

inline constexpr RecordNumber record_number_of(FileReference ref) {
    return RecordNumber{ref & kRecordNumberMask};
}
inline constexpr uint64_t number_value(RecordNumber n) {
    return static_cast<uint64_t>(n);
}

struct IndexRecord {
    std::string name;              // the entry's own name, UTF-8
    FileReference frn = 0;         // its own reference
    FileReference parent_frn = 0;  // the parent directory's reference as stored with the name
    uint64_t size = 0;             // unnamed data stream length; 0 for directories and from the journal
    bool is_dir = false;
};

struct VolumeIndex {
    std::vector<IndexRecord> records;  // MFT reader: ascending record number; journal: enumeration order
    bool file_sizes = false;           // true when sizes are real (MFT reader)
};

// Built once, then shared read-only by reference count; null when no index exists.
using SharedVolumeIndex = std::shared_ptr<const VolumeIndex>;

}  // namespace velmora::platform
