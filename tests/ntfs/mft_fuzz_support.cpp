#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntfs/mft_fuzz.h"
#include "platform/mft.h"
#include "platform/ntfs.h"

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

}  // namespace velmora::ntfs_test
