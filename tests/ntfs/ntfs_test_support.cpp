#include "ntfs/ntfs_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/scan/usn_helpers.h"
#include "platform/little_endian.h"
#include "platform/mft.h"
#include "platform/ntfs.h"
#include "platform/unicode.h"

#ifndef VELMORA_NTFS_IMAGES
#define VELMORA_NTFS_IMAGES ""
#endif

namespace velmora::ntfs_test {
namespace {

using platform::put16;
using platform::put32;
using platform::put64;

Error failure(uint32_t code) {
    Error e("memory volume");
    e.set_code(static_cast<int>(code));
    return e;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "ntfs" + sep + file;
}

size_t align8(size_t v) {
    return (v + 7) & ~size_t{7};
}

// Minimal little-endian bytes of a signed value.
std::vector<uint8_t> signed_bytes(int64_t v) {
    std::vector<uint8_t> out;
    for (;;) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        int64_t rest = v >> 8;
        bool sign = (out.back() & 0x80) != 0;
        if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
        v = rest;
    }
    return out;
}
std::vector<uint8_t> unsigned_bytes(uint64_t v) {
    std::vector<uint8_t> out;
    do {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v);
    return out;
}

// The common header of a record; returns the offset of the first attribute.
size_t write_header(uint8_t* r, uint32_t record_size, uint16_t sequence, bool in_use, bool is_dir,
                    uint64_t base_reference) {
    std::memcpy(r, "FILE", 4);
    uint16_t usa_count = static_cast<uint16_t>(record_size / 512 + 1);
    if (record_size < 512) usa_count = 1;
    put16(r + 4, 0x30);
    put16(r + 6, usa_count);
    put16(r + 0x10, sequence);
    put16(r + 0x12, 1);
    size_t first = align8(0x30 + 2 * usa_count);
    put16(r + 0x14, static_cast<uint16_t>(first));
    put16(r + 0x16, static_cast<uint16_t>((in_use ? 1 : 0) | (is_dir ? 2 : 0)));
    put32(r + 0x1C, record_size);
    put64(r + 0x20, base_reference);
    return first;
}

size_t put_resident(uint8_t* r, size_t p, uint32_t type, const std::vector<uint8_t>& value) {
    size_t length = align8(0x18 + value.size());
    put32(r + p, type);
    put32(r + p + 4, static_cast<uint32_t>(length));
    r[p + 9] = 0;
    put16(r + p + 0x0A, 0x18);
    put32(r + p + 0x10, static_cast<uint32_t>(value.size()));
    put16(r + p + 0x14, 0x18);
    std::memcpy(r + p + 0x18, value.data(), value.size());
    return p + length;
}

size_t put_nonresident_data(uint8_t* r, size_t p, uint64_t lowest_vcn, uint64_t highest_vcn,
                            uint64_t allocated, uint64_t size, const std::vector<uint8_t>& runlist) {
    size_t length = align8(0x40 + runlist.size());
    put32(r + p, 0x80);
    put32(r + p + 4, static_cast<uint32_t>(length));
    r[p + 8] = 1;
    put16(r + p + 0x0A, 0x40);
    put64(r + p + 0x10, lowest_vcn);
    put64(r + p + 0x18, highest_vcn);
    put16(r + p + 0x20, 0x40);
    put64(r + p + 0x28, allocated);
    put64(r + p + 0x30, size);
    put64(r + p + 0x38, size);
    std::memcpy(r + p + 0x40, runlist.data(), runlist.size());
    return p + length;
}

std::vector<uint8_t> file_name_value(uint64_t parent, const std::u16string& name, uint8_t name_space) {
    std::vector<uint8_t> v(66 + 2 * name.size(), 0);
    put64(v.data(), parent);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = name_space;
    for (size_t i = 0; i < name.size(); ++i) put16(v.data() + 0x42 + 2 * i, static_cast<uint16_t>(name[i]));
    return v;
}

size_t finish(uint8_t* r, size_t p, uint32_t record_size) {
    put32(r + p, 0xFFFFFFFF);
    put32(r + 0x18, static_cast<uint32_t>(p + 8));
    (void)record_size;
    return p + 8;
}

// "D:\a\b" -> "/a/b"
std::string to_oracle_path_impl(const std::string& path) {
    std::string out = path.substr(2);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool path_is_valid(const std::string& oracle_path) {
    size_t start = 1;
    while (start <= oracle_path.size()) {
        size_t end = oracle_path.find('/', start);
        if (end == std::string::npos) end = oracle_path.size();
        if (!platform::is_valid_win32_name(oracle_path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

MemoryVolume::MemoryVolume(std::shared_ptr<const Bytes> data)
    : data_(std::move(data)), position_(std::make_shared<uint64_t>(0)) {}

Status MemoryVolume::seek(uint64_t offset) {
    *position_ = offset;
    return {};
}

Result<size_t> MemoryVolume::read(void* buffer, size_t length) {
    ++reads;
    if (*position_ % 512 || length % 512) return failure(platform::kErrorInvalidParameter);
    if (*position_ >= data_->size()) return size_t{0};
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, data_->size() - *position_));
    std::memcpy(buffer, data_->data() + *position_, n);
    *position_ += n;
    return n;
}

Result<std::unique_ptr<platform::Volume>> MemoryVolume::duplicate() {
    auto copy = std::make_unique<MemoryVolume>(data_);
    copy->position_ = position_;
    return std::unique_ptr<platform::Volume>(std::move(copy));
}

Result<size_t> MemoryVolume::control(uint32_t, const void*, size_t, void*, size_t) {
    return failure(platform::kErrorNotSupported);
}

std::string image_file(const std::string& name) {
    std::string dir = VELMORA_NTFS_IMAGES;
    if (dir.empty()) return {};
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + name + ".img";
}

Bytes load_image(const std::string& name) {
    std::string text = read_text(image_file(name));
    return Bytes(text.begin(), text.end());
}

std::map<uint64_t, OracleEntry> load_oracle(const std::string& name) {
    std::map<uint64_t, OracleEntry> out;
    std::istringstream in(read_text(fixture(name + ".ntfsls.txt")));
    std::string line, dir;
    uint64_t dir_record = 0;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            dir = line.substr(4);
            if (dir == "/") dir.clear();
            continue;
        }
        // "<inode> <size> <Mon> <day> <HH:MM> <year> <name>"
        std::istringstream fields(line);
        uint64_t inode = 0, size = 0;
        std::string month, day, time, year;
        fields >> inode >> size >> month >> day >> time >> year;
        std::string entry;
        std::getline(fields, entry);
        if (!entry.empty() && entry[0] == ' ') entry.erase(0, 1);
        bool is_dir = !entry.empty() && entry.back() == '/';
        if (is_dir) entry.pop_back();
        if (entry == ".") {
            dir_record = inode;
            if (dir.empty()) {
                auto& root = out[inode];
                root.is_dir = true;
                root.names.insert({inode, "."});
            }
            continue;
        }
        if (entry == "..") continue;
        auto& e = out[inode];
        e.is_dir = is_dir;
        e.size = is_dir ? 0 : size;
        e.names.insert({dir_record, entry});
        e.paths.insert(dir + "/" + entry);
    }
    return out;
}

std::map<uint64_t, InfoEntry> load_ntfsinfo(const std::string& name) {
    std::map<uint64_t, InfoEntry> out;
    std::istringstream in(read_text(fixture(name + ".ntfsinfo.txt")));
    std::string line;
    InfoEntry* current = nullptr;
    bool in_data = false;
    while (std::getline(in, line)) {
        if (line.rfind("Dumping Inode ", 0) == 0) {
            current = &out[std::stoull(line.substr(14))];
            in_data = false;
        } else if (line.rfind("Dumping attribute ", 0) == 0) {
            in_data = line.find("$DATA (0x80)") != std::string::npos;
        } else if (current && line.find("Filename:") != std::string::npos) {
            auto open = line.find('\'');
            auto close = line.rfind('\'');
            if (open != std::string::npos && close > open)
                current->names.insert(line.substr(open + 1, close - open - 1));
        } else if (current && in_data && !current->data_size && line.find("\tData size:") == 0) {
            current->data_size = std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return out;
}

std::vector<TreeEntry> load_tree(const std::string& name) {
    std::vector<TreeEntry> out;
    std::istringstream in(read_text(fixture(name + ".tree.txt")));
    std::string line;
    while (std::getline(in, line)) {
        auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        out.push_back({line[0] == 'd', std::stoull(line.substr(t1 + 1, t2 - t1 - 1)), line.substr(t2 + 1)});
    }
    return out;
}

void protect_record(uint8_t* r, uint32_t record_size, uint16_t check) {
    uint16_t usa = 0, count = 0;
    std::memcpy(&usa, r + 4, 2);
    std::memcpy(&count, r + 6, 2);
    if (count < 2) return;
    size_t stride = record_size / (count - 1);
    put16(r + usa, check);
    for (size_t s = 1; s < count; ++s) {
        uint8_t* tail = r + s * stride - 2;
        r[usa + 2 * s] = tail[0];
        r[usa + 2 * s + 1] = tail[1];
        put16(tail, check);
    }
}

Bytes make_record(uint32_t record_size, uint16_t sequence, bool in_use, bool is_dir,
                  const std::vector<SynthName>& names, const std::optional<uint64_t>& data_size,
                  uint64_t base_reference, bool with_attribute_list) {
    Bytes rec(record_size, 0);
    uint8_t* r = rec.data();
    size_t p = write_header(r, record_size, sequence, in_use, is_dir, base_reference);
    if (with_attribute_list) p = put_resident(r, p, 0x20, std::vector<uint8_t>(32, 0));
    for (const auto& n : names) p = put_resident(r, p, 0x30, file_name_value(n.parent, n.name, n.name_space));
    if (data_size) p = put_nonresident_data(r, p, 0, 0, (*data_size + 4095) / 4096 * 4096, *data_size, {0});
    finish(r, p, record_size);
    return rec;
}

Bytes make_synthetic_volume(const SynthOptions& o) {
    const uint64_t cluster = uint64_t{o.bytes_per_sector} * o.sectors_per_cluster;
    const uint32_t rs = o.record_size;
    uint64_t stream_clusters = 0, end_cluster = 1;
    for (const auto& r : o.runs) {
        stream_clusters += r.clusters;
        if (r.lcn >= 0)
            end_cluster = std::max<uint64_t>(end_cluster, static_cast<uint64_t>(r.lcn) + r.clusters);
    }
    const uint64_t stream_bytes = stream_clusters * cluster;
    const uint64_t records = stream_bytes / rs;
    uint64_t image_bytes = std::max<uint64_t>((end_cluster + 16) * cluster, 65536);
    image_bytes = (image_bytes + 4095) / 4096 * 4096;

    Bytes stream(stream_bytes, 0);
    auto rec_at = [&](uint64_t n) { return stream.data() + n * rs; };
    const size_t in_base = std::min(o.runs.size(), o.runs_in_base);
    const std::vector<SynthRun> base_runs(o.runs.begin(), o.runs.begin() + static_cast<ptrdiff_t>(in_base));
    const std::vector<SynthRun> ext_runs(o.runs.begin() + static_cast<ptrdiff_t>(in_base), o.runs.end());
    uint64_t base_clusters = 0;
    for (const auto& r : base_runs) base_clusters += r.clusters;

    // Record 0: the $MFT.
    {
        uint8_t* r = rec_at(0);
        size_t p = write_header(r, rs, 1, true, false, 0);
        if (!ext_runs.empty()) {
            std::vector<uint8_t> list;
            auto entry = [&](uint32_t type, uint64_t vcn, uint64_t ref) {
                std::vector<uint8_t> e(32, 0);
                put32(e.data(), type);
                put16(e.data() + 4, 32);
                e[7] = 0x1A;
                put64(e.data() + 8, vcn);
                put64(e.data() + 0x10, ref);
                list.insert(list.end(), e.begin(), e.end());
            };
            entry(0x30, 0, uint64_t{1} << 48);
            entry(0x80, 0, uint64_t{1} << 48);
            entry(0x80, base_clusters, (uint64_t{1} << 48) | 15);
            p = put_resident(r, p, 0x20, list);
        }
        p = put_resident(r, p, 0x30, file_name_value((uint64_t{5} << 48) | 5, u"$MFT", 3));
        p = put_nonresident_data(r, p, 0, base_clusters - 1, stream_bytes, stream_bytes,
                                 encode_runs(base_runs));
        finish(r, p, rs);
        if (!ext_runs.empty()) {
            uint8_t* x = rec_at(15);
            size_t q = write_header(x, rs, 1, true, false, uint64_t{1} << 48);
            q = put_nonresident_data(x, q, base_clusters, stream_clusters - 1, 0, 0, encode_runs(ext_runs));
            finish(x, q, rs);
        }
    }
    // Record 5: the root folder.
    {
        Bytes root = make_record(rs, 5, true, true, {{(uint64_t{5} << 48) | 5, u".", 3}}, std::nullopt);
        std::memcpy(rec_at(5), root.data(), rs);
    }
    for (uint64_t n = 16; n < 16 + o.files && n < records; ++n) {
        bool dir = n % 100 == 0;
        std::string name = (dir ? "d" : "f") + std::to_string(n) + (dir ? "" : o.name_suffix);
        std::u16string wide(name.begin(), name.end());
        Bytes rec = make_record(rs, 1, true, dir, {{(uint64_t{5} << 48) | 5, wide, 1}},
                                dir ? std::nullopt : std::optional<uint64_t>(n * 10));
        std::memcpy(rec_at(n), rec.data(), rs);
    }
    for (uint64_t n = 0; n < records; ++n)
        if (std::memcmp(rec_at(n), "FILE", 4) == 0)
            protect_record(rec_at(n), rs, static_cast<uint16_t>(n | 1));

    Bytes image(image_bytes, 0);
    uint8_t* b = image.data();
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(b + 3, "NTFS    ", 8);
    put16(b + 0x0B, o.bytes_per_sector);
    b[0x0D] = o.sectors_per_cluster;
    put64(b + 0x28, image_bytes / o.bytes_per_sector - 1);
    put64(b + 0x30, o.runs.empty() ? 0 : static_cast<uint64_t>(std::max<int64_t>(o.runs[0].lcn, 0)));
    int shift = 0;
    while ((1u << shift) < rs) ++shift;
    b[0x40] = static_cast<uint8_t>(-shift);
    b[510] = 0x55;
    b[511] = 0xAA;
    uint64_t pos = 0;
    for (const auto& r : o.runs) {
        uint64_t bytes = r.clusters * cluster;
        if (r.lcn >= 0) std::memcpy(b + static_cast<uint64_t>(r.lcn) * cluster, stream.data() + pos, bytes);
        pos += bytes;
    }
    return image;
}

std::string to_oracle_path(const std::string& path) {
    return to_oracle_path_impl(path);
}

void expect_matches_oracle(const platform::VolumeIndex& index, const std::string& name) {
    const auto oracle = load_oracle(name);
    ASSERT_FALSE(oracle.empty());

    const auto dirs = engine::directory_map(index.records);
    std::map<uint64_t, const platform::IndexRecord*> by_number;
    uint64_t previous = 0;
    for (const auto& r : index.records) {
        const uint64_t n = rn(r.frn);
        EXPECT_TRUE(by_number.empty() || n > previous) << "records out of order at " << n;
        previous = n;
        EXPECT_TRUE(by_number.emplace(n, &r).second) << "record " << n << " twice";
    }

    for (const auto& [number, expected] : oracle) {
        const std::string first_path = expected.paths.empty() ? std::string("/") : *expected.paths.begin();
        SCOPED_TRACE("record " + std::to_string(number) + " " + first_path);
        auto it = by_number.find(number);
        ASSERT_NE(it, by_number.end()) << "missing from the index";
        const platform::IndexRecord& r = *it->second;
        EXPECT_EQ(r.is_dir, expected.is_dir);
        EXPECT_EQ(r.size, expected.size);
        EXPECT_TRUE(expected.names.count({rn(r.parent_frn), r.name}))
            << "name " << r.name << " under " << rn(r.parent_frn);
        auto path = platform::resolve_record_path(r, dirs, "D:\\");
        const bool valid = number != 5 && path_is_valid(first_path);
        if (valid) {
            ASSERT_TRUE(path.has_value());
            EXPECT_TRUE(expected.paths.count(to_oracle_path(*path))) << *path;
        } else {
            EXPECT_FALSE(path.has_value()) << *path;
        }
    }
    for (const auto& [number, record] : by_number)
        EXPECT_TRUE(oracle.count(number))
            << "record " << number << " (" << record->name << ") not in the listing";

    // The source tree the image was made from.
    std::map<std::string, const platform::IndexRecord*> by_path;
    for (const auto& r : index.records)
        if (auto p = platform::resolve_record_path(r, dirs, "D:\\")) by_path[to_oracle_path(*p)] = &r;
    for (const auto& entry : load_tree(name)) {
        auto it = by_path.find(entry.path);
        ASSERT_NE(it, by_path.end()) << entry.path;
        EXPECT_EQ(it->second->is_dir, entry.is_dir) << entry.path;
        EXPECT_EQ(it->second->size, entry.size) << entry.path;
    }
}

std::vector<uint8_t> encode_runs(const std::vector<SynthRun>& runs) {
    std::vector<uint8_t> out;
    int64_t previous = 0;
    for (const auto& r : runs) {
        auto len = unsigned_bytes(r.clusters);
        std::vector<uint8_t> off;
        if (r.lcn >= 0) {
            off = signed_bytes(r.lcn - previous);
            previous = r.lcn;
        }
        out.push_back(static_cast<uint8_t>(len.size() | (off.size() << 4)));
        out.insert(out.end(), len.begin(), len.end());
        out.insert(out.end(), off.begin(), off.end());
    }
    out.push_back(0);
    return out;
}

void set_runs(uint8_t* a, std::vector<uint8_t> list) {
    list.push_back(0);
    std::memcpy(a + 0x40, list.data(), list.size());
    const uint32_t length = static_cast<uint32_t>((0x40 + list.size() + 7) & ~size_t{7});
    std::memcpy(a + 4, &length, 4);
    std::memset(a + length, 0xFF, 4);
}

std::vector<uint8_t> run(uint64_t clusters, std::optional<int64_t> delta) {
    std::vector<uint8_t> out{static_cast<uint8_t>(8 | (delta ? 8 << 4 : 0))};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(clusters >> (8 * i)));
    for (int i = 0; delta && i < 8; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(*delta) >> (8 * i)));
    return out;
}

std::vector<uint8_t> runs(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint8_t* attribute_of(uint8_t* rec, uint32_t type) {
    uint16_t p = 0;
    std::memcpy(&p, rec + 0x14, 2);
    for (;;) {
        uint32_t t = 0, length = 0;
        std::memcpy(&t, rec + p, 4);
        std::memcpy(&length, rec + p + 4, 4);
        if (t == type) return rec + p;
        if (t == 0xFFFFFFFF || length < 16) return nullptr;
        p = static_cast<uint16_t>(p + length);
    }
}

void patch_record(Bytes& image, uint64_t number, const std::function<void(uint8_t* rec)>& patch) {
    uint8_t* rec = image.data() + 16 * 4096 + number * 1024;
    platform::mft::apply_fixups(rec, 1024, 1024);
    patch(rec);
    protect_record(rec, 1024, static_cast<uint16_t>(number | 1));
}

void set_total_sectors(Bytes& image, uint64_t sectors) {
    std::memcpy(image.data() + 0x28, &sectors, 8);
}

}  // namespace velmora::ntfs_test
