// The pure parsers of the MFT: boot sector, run lists, fixups and file records.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/mft.h"
#include "platform/mft_format.h"
#include "platform/unicode.h"

namespace velmora::platform::mft {
namespace {

using namespace format;

struct FileName {
    std::string name;
    FileReference parent = 0;
    bool dos = false;
};

std::optional<FileName> file_name_of(const Attribute& a) {
    auto value = resident_value(a);
    if (!value || value->size() < 66) return std::nullopt;
    const uint8_t* v = value->data();
    size_t n = v[0x40];
    if (n < 1 || 2 * n + 66 > value->size()) return std::nullopt;
    return FileName{utf16le_to_utf8(v + 0x42, n), le64(v), v[0x41] == 2};
}

std::optional<uint64_t> unnamed_data_size(const Attribute& a) {
    if (a.name_length != 0) return std::nullopt;
    if (!a.non_resident) {
        if (a.length < 0x18) return std::nullopt;
        return le32(a.p + 0x10);
    }
    if (a.length < 0x38 || lowest_vcn(a) != 0u) return std::nullopt;  // sizes live in the first extent
    return le64(a.p + 0x30);
}

// Keeps the first name, except that a non-DOS name replaces a DOS name.
void keep_name(std::optional<FileName>& held, std::optional<FileName> candidate) {
    if (!candidate) return;
    if (!held || (held->dos && !candidate->dos)) held = std::move(candidate);
}

}  // namespace

void parse_range(const uint8_t* bytes, size_t first_slot, size_t end_slot, uint32_t record_size,
                 RecordNumber first_record, ChunkRecords& out) {
    for (size_t slot = first_slot; slot < end_slot; ++slot) {
        const uint8_t* rec = bytes + slot * record_size;
        if (record_size < 56 || std::memcmp(rec, "FILE", 4) != 0) continue;
        uint16_t flags = le16(rec + 0x16);
        if (!(flags & 1)) continue;
        const RecordNumber number{number_value(first_record) + slot};
        const uint64_t sequence = le16(rec + 0x10);
        const FileReference base = le64(rec + 0x20);
        const bool is_dir = (flags & 2) != 0;

        std::optional<FileName> name;
        std::optional<uint64_t> size;
        bool has_list = false;
        for_each_attribute(rec, record_size, [&](const Attribute& a) {
            if (a.type == kAttrFileName && !a.non_resident)
                keep_name(name, file_name_of(a));
            else if (a.type == kAttrData) {
                if (auto s = unnamed_data_size(a)) size = s;
            } else if (a.type == kAttrAttributeList)
                has_list = true;
            return true;
        });

        if (base != 0) {
            if (name || size) {
                ExtensionPart part;
                part.base = base;
                if (name) {
                    part.name = std::move(name->name);
                    part.parent = name->parent;
                    part.name_is_dos = name->dos;
                }
                part.size = size;
                out.extensions.push_back(std::move(part));
            }
            continue;
        }

        IndexRecord entry;
        entry.frn = (sequence << 48) | (number_value(number) & kRecordNumberMask);
        entry.is_dir = is_dir;
        entry.size = (!is_dir && size) ? *size : 0;
        bool complete = name && !name->dos && (is_dir || size);
        if (has_list && !complete) {
            PendingBase pending;
            pending.record = number;
            pending.has_size = size.has_value();
            if (name) {
                pending.entry.name = std::move(name->name);
                pending.entry.parent_frn = name->parent;
                pending.name_is_dos = name->dos;
            }
            pending.entry.frn = entry.frn;
            pending.entry.size = entry.size;
            pending.entry.is_dir = is_dir;
            out.pending.push_back(std::move(pending));
            continue;
        }
        if (!name) continue;
        entry.name = std::move(name->name);
        entry.parent_frn = name->parent;
        out.records.push_back(std::move(entry));
    }
}

NtfsResult<VolumeGeometry> parse_boot_sector(std::span<const uint8_t> boot) {
    if (boot.size() < 0x50) return NtfsError::mft("VBR 读取不完整（不足 0x50 字节）");
    const uint8_t* b = boot.data();
    if (std::memcmp(b + 3, "NTFS", 4) != 0) return NtfsError::mft("VBR OEM 签名不是 NTFS");
    VolumeGeometry g;
    g.bytes_per_sector = le16(b + 0x0B);
    g.sectors_per_cluster = b[0x0D];
    // Disks have sectors of 512 to 4096 bytes; any other value is not a volume this code can read.
    const bool sector_ok =
        is_power_of_two(g.bytes_per_sector) && g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096;
    if (!sector_ok || !is_power_of_two(g.sectors_per_cluster))
        return NtfsError::mft("VBR 簇参数异常: " + std::to_string(g.bytes_per_sector) + " B/扇区 × " +
                              std::to_string(g.sectors_per_cluster) + " 扇区/簇");
    g.cluster_size = static_cast<uint32_t>(g.bytes_per_sector) * g.sectors_per_cluster;
    int8_t c = static_cast<int8_t>(b[0x40]);
    uint64_t record = 0;
    if (c > 0) {
        record = static_cast<uint64_t>(c) * g.cluster_size;
    } else {
        if (-c > 16) return NtfsError::mft("MFT 记录大小编码异常: cMFTClus=" + std::to_string(c));
        record = uint64_t{1} << (-c);
    }
    if (record < 256 || record > 65536 || !is_power_of_two(record))
        return NtfsError::mft("MFT 记录大小异常: " + std::to_string(record) + " 字节");
    g.record_size = static_cast<uint32_t>(record);
    g.mft_start_cluster = le64(b + 0x30);
    uint64_t total_sectors = le64(b + 0x28);
    if (add_overflows(total_sectors, 1, total_sectors) ||
        mul_overflows(total_sectors, g.bytes_per_sector, g.volume_bytes))
        g.volume_bytes = UINT64_MAX;
    return g;
}

bool decode_runs(std::span<const uint8_t> list, uint64_t volume_clusters, std::vector<DataRun>& runs) {
    size_t pos = 0;
    int64_t lcn = 0;
    while (pos < list.size()) {
        uint8_t header = list[pos];
        if (header == 0) break;
        size_t l = header & 0x0F, o = header >> 4;
        if (l < 1 || l > 8 || o > 8 || l > list.size() - pos - 1) return false;
        uint64_t length = 0;
        for (size_t i = 0; i < l; ++i) length |= static_cast<uint64_t>(list[pos + 1 + i]) << (8 * i);
        if (length == 0 || length > volume_clusters) return false;
        pos += 1 + l;
        if (o == 0) {
            runs.push_back({true, 0, length});
            continue;
        }
        if (o > list.size() - pos) return false;
        uint64_t raw = 0;
        for (size_t i = 0; i < o; ++i) raw |= static_cast<uint64_t>(list[pos + i]) << (8 * i);
        if (o < 8 && (list[pos + o - 1] & 0x80)) raw |= ~uint64_t{0} << (8 * o);
        pos += o;
        int64_t next = 0;
        if (__builtin_add_overflow(lcn, static_cast<int64_t>(raw), &next) || next < 0) return false;
        lcn = next;
        uint64_t end = 0;
        if (add_overflows(static_cast<uint64_t>(lcn), length, end) || end > volume_clusters) return false;
        runs.push_back({false, lcn, length});
    }
    return true;
}

std::optional<uint64_t> total_clusters(std::span<const DataRun> runs) {
    uint64_t total = 0;
    for (const auto& r : runs)
        if (add_overflows(total, r.length, total)) return std::nullopt;
    return total;
}

bool mapping_fits_volume(std::span<const DataRun> runs, uint64_t volume_clusters) {
    auto total = total_clusters(runs);
    if (!total || *total > volume_clusters) return false;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // [start, end) of each allocated run
    for (const auto& r : runs) {
        if (r.sparse) continue;
        uint64_t end = 0;
        if (r.start_cluster < 0 || add_overflows(static_cast<uint64_t>(r.start_cluster), r.length, end))
            return false;
        extents.emplace_back(static_cast<uint64_t>(r.start_cluster), end);
    }
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second) return false;
    return true;
}

void apply_fixups(uint8_t* buffer, size_t length, uint32_t record_size) {
    if (record_size < 512) return;
    for (size_t start = 0; start < length && record_size <= length - start; start += record_size) {
        uint8_t* rec = buffer + start;
        if (std::memcmp(rec, "FILE", 4) != 0) continue;
        size_t a = le16(rec + 4), k = le16(rec + 6);
        if (k < 2 || a + 2 * k > record_size) {
            rec[0] = 0;
            continue;
        }
        size_t stride = record_size / (k - 1);
        if (stride < 2) {
            rec[0] = 0;
            continue;
        }
        uint8_t check[2] = {rec[a], rec[a + 1]};
        for (size_t s = 1; s < k; ++s) {
            uint8_t* tail = rec + s * stride - 2;
            if (tail[0] != check[0] || tail[1] != check[1]) {
                rec[0] = 0;
                break;
            }
            tail[0] = rec[a + 2 * s];
            tail[1] = rec[a + 2 * s + 1];
        }
    }
}

ChunkRecords parse_mft_chunk(std::span<const uint8_t> bytes, uint32_t record_size,
                             RecordNumber first_record) {
    ChunkRecords out;
    if (record_size == 0) return out;
    parse_range(bytes.data(), 0, bytes.size() / record_size, record_size, first_record, out);
    return out;
}

void merge_extensions(std::vector<IndexRecord>& records, std::vector<PendingBase> pending,
                      const std::vector<ExtensionPart>& extensions) {
    if (pending.empty()) return;
    std::unordered_map<RecordNumber, size_t> by_number;
    by_number.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) by_number.emplace(pending[i].record, i);
    for (const ExtensionPart& part : extensions) {
        auto it = by_number.find(record_number_of(part.base));
        if (it == by_number.end()) continue;
        PendingBase& p = pending[it->second];
        if ((part.base >> 48) != (p.entry.frn >> 48)) continue;  // left over from an earlier file
        if (part.name && (p.entry.name.empty() || (p.name_is_dos && !part.name_is_dos))) {
            p.entry.name = *part.name;
            p.entry.parent_frn = part.parent;
            p.name_is_dos = part.name_is_dos;
        }
        if (part.size && !p.has_size && !p.entry.is_dir) {
            p.entry.size = *part.size;
            p.has_size = true;
        }
    }
    size_t before = records.size();
    for (PendingBase& p : pending)
        if (!p.entry.name.empty()) records.push_back(std::move(p.entry));
    if (records.size() == before) return;
    std::inplace_merge(records.begin(), records.begin() + static_cast<ptrdiff_t>(before), records.end(),
                       [](const IndexRecord& a, const IndexRecord& b) {
                           return record_number_of(a.frn) < record_number_of(b.frn);
                       });
}

}  // namespace velmora::platform::mft
