#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/scan/usn_helpers.h"
#include "ntfs/layout_volume.h"
#include "ntfs/mft_fuzz.h"
#include "platform/mft.h"
#include "platform/ntfs.h"
#include "platform/unicode.h"

namespace {
uint64_t rn(uint64_t reference) {
    return velmora::platform::number_value(velmora::platform::record_number_of(reference));
}
}  // namespace

namespace velmora::ntfs_test {

namespace mft = platform::mft;

void fuzz_volume_parsers(const uint8_t* data, size_t size) {
    // The boot sector.
    if (auto g = mft::parse_boot_sector({data, size}); g.ok()) {
        const auto& geometry = g.value();
        if (geometry.record_size < 256 || geometry.record_size > 65536 || geometry.cluster_size == 0)
            std::abort();
    }
    // A run list.
    std::vector<mft::DataRun> runs;
    if (mft::decode_runs({data, size}, 1u << 20, runs)) {
        for (const auto& r : runs)
            if (r.length == 0 ||
                (!r.sparse &&
                 (r.start_cluster < 0 || static_cast<uint64_t>(r.start_cluster) + r.length > (1u << 20))))
                std::abort();
    }
    // Records of each size the input can hold, fixed up and parsed.
    for (uint32_t record_size : {512u, 1024u, 4096u}) {
        if (size < record_size) break;
        std::vector<uint8_t> buffer(data, data + size);
        mft::apply_fixups(buffer.data(), buffer.size(), record_size);
        auto parsed = mft::parse_mft_chunk(buffer, record_size, platform::RecordNumber{100});
        const uint64_t slots = buffer.size() / record_size;
        for (const auto& r : parsed.records)
            if (r.name.empty() || rn(r.frn) < 100 || rn(r.frn) >= 100 + slots || (r.is_dir && r.size != 0))
                std::abort();
        size_t before = parsed.records.size();
        size_t named_pending = 0;
        for (const auto& p : parsed.pending) named_pending += p.entry.name.empty() ? 0 : 1;
        auto extensions = parsed.extensions;
        mft::merge_extensions(parsed.records, std::move(parsed.pending), extensions);
        if (parsed.records.size() < before + named_pending) std::abort();
        for (size_t i = 1; i < parsed.records.size(); ++i)
            if (rn(parsed.records[i - 1].frn) >= rn(parsed.records[i].frn)) std::abort();
    }
    // The journal's output buffer.
    std::vector<platform::IndexRecord> records;
    uint64_t estimate = 0;
    (void)platform::usn::parse_enum_output({data, size}, records, estimate);
}

namespace {

constexpr uint64_t kFuzzVolumeBytes = 2u << 20;

void check(bool holds) {
    if (!holds) std::abort();
}

// The rebuilt path of a record, checked against its chain of parents walked here again: a path
// only when the chain ends at the root (record 5) or at $Extend (record 11, absent), every
// directory on it is in the map and none but the root names itself.
void check_path(const platform::IndexRecord& r, const platform::DirectoryMap& dirs) {
    constexpr std::string_view kRoot = "D:\\";
    auto path = platform::resolve_record_path(r, dirs, kRoot);
    size_t depth = 0;
    bool reaches_root = false;
    platform::FileReference ref = r.parent_frn;
    for (size_t step = 0; step < 130; ++step) {
        const auto number = platform::record_number_of(ref);
        if (number == platform::kRootRecord) {
            reaches_root = true;
            break;
        }
        auto it = dirs.find(ref);
        if (it == dirs.end()) {
            if (number == platform::kExtendRecord) {
                ++depth;
                reaches_root = true;
            }
            break;
        }
        if (it->second->parent_frn == it->second->frn) break;
        ++depth;
        ref = it->second->parent_frn;
    }
    if (!path) return;
    check(reaches_root && depth <= 128);  // 128 only when the last is $Extend
    check(path->starts_with(kRoot));
    size_t parts = 0;
    for (size_t start = kRoot.size(); start <= path->size(); ++parts) {
        size_t end = path->find('\\', start);
        if (end == std::string::npos) end = path->size();
        check(platform::is_valid_win32_name(std::string_view(*path).substr(start, end - start)));
        start = end + 1;
    }
    check(parts == depth + 1);
}

}  // namespace

void fuzz_volume_read(const uint8_t* data, size_t size) {
    if (size < 512) return;
    const std::vector<uint8_t> boot(data, data + 512);
    const std::vector<uint8_t> records(data + 512, data + size);
    auto geometry = mft::parse_boot_sector(boot);
    uint64_t mft_at = 4096, end = 0;
    if (geometry && __builtin_mul_overflow(geometry->mft_start_cluster, geometry->cluster_size, &mft_at))
        mft_at = UINT64_MAX;
    std::vector<LayoutVolume::Piece> pieces{{0, boot}};
    if (!__builtin_add_overflow(mft_at, records.size(), &end) && end <= kFuzzVolumeBytes && mft_at >= 512)
        pieces.push_back({mft_at, records});
    LayoutVolume volume(std::move(pieces), kFuzzVolumeBytes);
    mft::ReadOptions options;
    options.max_records = 200'000;
    options.max_bytes = 32u << 20;
    auto index = mft::read_mft_from_volume(volume, options);
    if (!index) return;
    check(geometry.ok() && index->file_sizes);

    const auto dirs = engine::directory_map(index->records);
    uint64_t previous = 0;
    for (size_t i = 0; i < index->records.size(); ++i) {
        const auto& r = index->records[i];
        check(!r.name.empty() && platform::is_valid_utf8(r.name));
        check(r.size <= geometry->volume_bytes && (!r.is_dir || r.size == 0));
        check(i == 0 || rn(r.frn) > previous);
        previous = rn(r.frn);
        check_path(r, dirs);
    }
}

}  // namespace velmora::ntfs_test
