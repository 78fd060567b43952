// Helpers for the NTFS tests: an in-memory volume, the committed images and their oracle
// listings, and a writer of small synthetic NTFS volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/volume.h"
#include "platform/volume_index.h"

namespace velmora::ntfs_test {

using Bytes = std::vector<uint8_t>;

// The record number of a reference as a plain number, for comparisons with listings.
inline uint64_t rn(uint64_t reference) {
    return platform::number_value(platform::record_number_of(reference));
}

// A volume over bytes in memory; reads must be 512-byte aligned like a device's.
class MemoryVolume : public platform::Volume {
public:
    explicit MemoryVolume(std::shared_ptr<const Bytes> data);
    Status seek(uint64_t offset) override;
    Result<size_t> read(void* buffer, size_t length) override;
    Result<std::unique_ptr<platform::Volume>> duplicate() override;
    Result<size_t> control(uint32_t code, const void* in, size_t in_length, void* out,
                           size_t out_length) override;

    size_t reads = 0;

private:
    std::shared_ptr<const Bytes> data_;
    std::shared_ptr<uint64_t> position_;
};

// The decompressed image NAME (see tests/fixtures/ntfs/make-images.sh); empty when missing.
std::string image_file(const std::string& name);
Bytes load_image(const std::string& name);

// One MFT record as the oracle listings show it.
struct OracleEntry {
    uint64_t size = 0;
    bool is_dir = false;
    std::set<std::pair<uint64_t, std::string>> names;  // (parent record, name)
    std::set<std::string> paths;                       // "/dir/name"
};
// Record number -> entry, from NAME.ntfsls.txt. The root is entered as record 5 named ".".
std::map<uint64_t, OracleEntry> load_oracle(const std::string& name);

// Checks an index against NAME's oracle listing and source tree: every listed record is in the
// index with its size, directory flag, one of its (parent, name) pairs and, where Windows can
// show it, one of its paths; nothing else is in the index.
void expect_matches_oracle(const platform::VolumeIndex& index, const std::string& name);

// "D:\a\b" -> "/a/b"
std::string to_oracle_path(const std::string& path);

// What `ntfsinfo -i N` says of the records NAME.ntfsinfo.txt holds: the names of every
// $FILE_NAME (base and extension records) and the data size of the first unnamed $DATA.
struct InfoEntry {
    std::set<std::string> names;
    std::optional<uint64_t> data_size;
};
std::map<uint64_t, InfoEntry> load_ntfsinfo(const std::string& name);

// "d|f", size, "/path" lines of NAME.tree.txt.
struct TreeEntry {
    bool is_dir = false;
    uint64_t size = 0;
    std::string path;
};
std::vector<TreeEntry> load_tree(const std::string& name);

// Synthetic volumes: a boot sector, an MFT laid out in the given runs, record 0 describing them,
// and `files` ordinary records after the 16 system slots.
struct SynthRun {
    int64_t lcn = -1;  // -1: sparse
    uint64_t clusters = 0;
};
struct SynthOptions {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 8;
    uint32_t record_size = 1024;
    std::vector<SynthRun> runs;      // the MFT's extents, in stream order
    size_t runs_in_base = SIZE_MAX;  // the rest go to extension record 15 through an attribute list
    uint64_t files = 0;              // records 16 .. 16 + files - 1 (beyond the mapped size: dropped)
    std::string name_suffix;         // appended to every file name
};
// The whole image. Record r is a file "f<r><suffix>" in the root (every 100th a folder "d<r>"), with a
// non-resident unnamed $DATA of size r * 10; records 0..15 are minimal system records.
Bytes make_synthetic_volume(const SynthOptions& options);

// Writes record `record` (already laid out, without fixups) and protects it with fixups.
void protect_record(uint8_t* record, uint32_t record_size, uint16_t check);

// A plain file record with one resident $FILE_NAME per (parent, name, namespace) and an optional
// unnamed $DATA; base reference 0 unless given.
struct SynthName {
    uint64_t parent = 0;
    std::u16string name;
    uint8_t name_space = 1;
};
Bytes make_record(uint32_t record_size, uint16_t sequence, bool in_use, bool is_dir,
                  const std::vector<SynthName>& names, const std::optional<uint64_t>& data_size,
                  uint64_t base_reference = 0, bool with_attribute_list = false);

// Patching a synthetic volume's records, for layouts make_synthetic_volume does not write.

// A run list of the test's own in place of a $DATA attribute's (the record's last attribute).
void set_runs(uint8_t* attribute, std::vector<uint8_t> list);
// The runs as a run list with the shortest fields, ended by 0.
std::vector<uint8_t> encode_runs(const std::vector<SynthRun>& runs);
// One run of `clusters` clusters: at `delta` from the previous allocated run, or sparse.
std::vector<uint8_t> run(uint64_t clusters, std::optional<int64_t> delta = std::nullopt);
std::vector<uint8_t> runs(std::initializer_list<std::vector<uint8_t>> parts);
// The first attribute of the type in a record (fixups undone); null when there is none.
uint8_t* attribute_of(uint8_t* record, uint32_t type);
// Patches record `number` of a synthetic volume whose MFT starts at cluster 16 (4 KiB clusters,
// 1 KiB records): fixups undone, the patch, fixups again.
void patch_record(Bytes& image, uint64_t number, const std::function<void(uint8_t* record)>& patch);
void set_total_sectors(Bytes& image, uint64_t sectors);

}  // namespace velmora::ntfs_test
