// Boot sector geometry, fixups, run lists and the record parser, on real and hand-built bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>

#include "ntfs/layout_volume.h"
#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"

namespace velmora::ntfs_test {
namespace {

namespace mft = platform::mft;

Bytes boot_of(const std::string& image) {
    Bytes b = load_image(image);
    b.resize(512);
    return b;
}

TEST(BootSector, GeometryOfTheImages) {
    struct Case {
        const char* image;
        uint16_t sector;
        uint32_t cluster;
        uint32_t record;
    } cases[] = {{"main-512s-4k-1k", 512, 4096, 1024},
                 {"4kn-4096s-4k-4k", 4096, 4096, 4096},
                 {"smallclus-512s-512-1k", 512, 512, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        auto g = mft::parse_boot_sector(boot_of(c.image));
        ASSERT_TRUE(g.ok()) << g.error().display();
        EXPECT_EQ(g->bytes_per_sector, c.sector);
        EXPECT_EQ(g->cluster_size, c.cluster);
        EXPECT_EQ(g->record_size, c.record);
    }
}

TEST(BootSector, PatchedFieldsGiveTheirTexts) {
    struct Case {
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* expected;  // display text, or "" for success
        uint32_t record = 0;
    } cases[] = {
        {0x40, {0xF6}, "", 1024},
        {0x40, {0xF4}, "", 4096},
        {0x40, {0xEF}, "MFT 直接解析失败: MFT 记录大小编码异常: cMFTClus=-17"},
        {0x40, {0x02}, "", 8192},  // two 4 KiB clusters
        {0x40, {0x00}, "MFT 直接解析失败: MFT 记录大小异常: 1 字节"},
        {0x40, {0x20}, "MFT 直接解析失败: MFT 记录大小异常: 131072 字节"},
        {0x40, {0xF8}, "", 256},
        {0x40, {0xF9}, "MFT 直接解析失败: MFT 记录大小异常: 128 字节"},
        {0x03, {'F', 'A', 'T', '3'}, "MFT 直接解析失败: VBR OEM 签名不是 NTFS"},
        {0x03, {'n', 't', 'f', 's'}, "MFT 直接解析失败: VBR OEM 签名不是 NTFS"},
        {0x0B, {0x00, 0x00}, "MFT 直接解析失败: VBR 簇参数异常: 0 B/扇区 × 8 扇区/簇"},
        {0x0B, {0x00, 0x03}, "MFT 直接解析失败: VBR 簇参数异常: 768 B/扇区 × 8 扇区/簇"},
        {0x0D, {0x00}, "MFT 直接解析失败: VBR 簇参数异常: 512 B/扇区 × 0 扇区/簇"},
        {0x0D, {0x03}, "MFT 直接解析失败: VBR 簇参数异常: 512 B/扇区 × 3 扇区/簇"},
        // Sectors are 512 to 4096 bytes: a power of two outside that is no disk's.
        {0x0B, {0x01, 0x00}, "MFT 直接解析失败: VBR 簇参数异常: 1 B/扇区 × 8 扇区/簇"},
        {0x0B, {0x00, 0x01}, "MFT 直接解析失败: VBR 簇参数异常: 256 B/扇区 × 8 扇区/簇"},
        {0x0B, {0x00, 0x20}, "MFT 直接解析失败: VBR 簇参数异常: 8192 B/扇区 × 8 扇区/簇"},
        {0x0B, {0x00, 0x08}, "", 1024},  // 2048-byte sectors
    };
    const Bytes original = boot_of("main-512s-4k-1k");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes boot = original;
        std::memcpy(boot.data() + c.offset, c.bytes.data(), c.bytes.size());
        auto g = mft::parse_boot_sector(boot);
        if (std::string(c.expected).empty()) {
            ASSERT_TRUE(g.ok()) << g.error().display();
            EXPECT_EQ(g->record_size, c.record);
        } else {
            ASSERT_FALSE(g.ok());
            EXPECT_EQ(g.error().display(), c.expected);
        }
    }
    auto short_read = mft::parse_boot_sector(std::span<const uint8_t>(original.data(), 0x4F));
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error().display(), "MFT 直接解析失败: VBR 读取不完整（不足 0x50 字节）");
}

TEST(MftRead, PatchedBootSectorOfAWholeImageFails) {
    auto bytes = std::make_shared<Bytes>(load_image("main-512s-4k-1k"));
    std::memcpy(bytes->data() + 3, "EXFAT   ", 8);
    MemoryVolume volume(bytes);
    auto index = mft::read_mft_from_volume(volume);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(), "MFT 直接解析失败: VBR OEM 签名不是 NTFS");
}

TEST(MftRead, ADamagedFixupLosesOnlyThatRecord) {
    auto clean_bytes = std::make_shared<const Bytes>(load_image("main-512s-4k-1k"));
    MemoryVolume clean_volume(clean_bytes);
    auto clean = mft::read_mft_from_volume(clean_volume);
    ASSERT_TRUE(clean.ok());
    // Find "report.docx" and break the check word at the end of its second sector.
    const platform::IndexRecord* victim = nullptr;
    for (const auto& r : clean->records)
        if (r.name == "report.docx") victim = &r;
    ASSERT_NE(victim, nullptr);
    const uint64_t number = rn(victim->frn);
    auto g = mft::parse_boot_sector({clean_bytes->data(), 512});
    ASSERT_TRUE(g.ok());
    // The record lies in the MFT's first run, which starts at the MFT start cluster.
    uint64_t offset = g->mft_start_cluster * g->cluster_size + number * g->record_size;
    auto damaged_bytes = std::make_shared<Bytes>(*clean_bytes);
    (*damaged_bytes)[offset + 1022] ^= 0xFF;
    MemoryVolume damaged_volume(damaged_bytes);
    auto damaged = mft::read_mft_from_volume(damaged_volume);
    ASSERT_TRUE(damaged.ok());
    ASSERT_EQ(damaged->records.size() + 1, clean->records.size());
    size_t j = 0;
    for (const auto& r : clean->records) {
        if (rn(r.frn) == number) continue;
        EXPECT_EQ(damaged->records[j].name, r.name);
        EXPECT_EQ(damaged->records[j].frn, r.frn);
        ++j;
    }
}

TEST(Fixups, RepairAndInvalidate) {
    Bytes two;
    for (int i = 0; i < 2; ++i) {
        Bytes r = make_record(1024, 1, true, false, {{5, u"name", 1}}, 10);
        protect_record(r.data(), 1024, 0x0707);
        two.insert(two.end(), r.begin(), r.end());
    }
    Bytes expected = make_record(1024, 1, true, false, {{5, u"name", 1}}, 10);
    Bytes broken = two;
    broken[1024 + 1023] = 0x08;  // second record, second sector's check word
    mft::apply_fixups(broken.data(), broken.size(), 1024);
    EXPECT_EQ(std::memcmp(broken.data() + 0x38, expected.data() + 0x38, 1024 - 0x38), 0);
    EXPECT_EQ(broken[1024], 0);  // invalidated
    auto parsed = mft::parse_mft_chunk(broken, 1024, platform::RecordNumber{70});
    ASSERT_EQ(parsed.records.size(), 1u);
    EXPECT_EQ(rn(parsed.records[0].frn), 70u);

    // Records smaller than 512 bytes carry no fixups; a trailing partial record is left alone.
    Bytes small = two;
    mft::apply_fixups(small.data(), small.size(), 256);
    EXPECT_EQ(small, two);
    Bytes partial = two;
    mft::apply_fixups(partial.data(), 1024 + 512, 1024);
    EXPECT_EQ(std::memcmp(partial.data() + 1024, two.data() + 1024, 1024), 0);
}

TEST(RecordParser, NamesSizesAndFlags) {
    const uint64_t root = (uint64_t{5} << 48) | 5;
    struct Case {
        const char* what;
        Bytes record;
        bool kept;
        std::string name;
        uint64_t size;
        bool is_dir;
    } cases[] = {
        {"DOS name first",
         make_record(1024, 3, true, false, {{root, u"LONGNA~1.TXT", 2}, {root, u"Long name.txt", 1}}, 77),
         true, "Long name.txt", 77, false},
        {"DOS name last",
         make_record(1024, 3, true, false, {{root, u"Long name.txt", 1}, {root, u"LONGNA~1.TXT", 2}}, 77),
         true, "Long name.txt", 77, false},
        {"only a DOS name", make_record(1024, 3, true, false, {{root, u"SHORT.TXT", 2}}, 5), true,
         "SHORT.TXT", 5, false},
        {"two hard links", make_record(1024, 3, true, false, {{root, u"first", 1}, {root, u"second", 1}}, 5),
         true, "first", 5, false},
        {"directory with data", make_record(1024, 3, true, true, {{root, u"dir", 3}}, 500), true, "dir", 0,
         true},
        {"no data stream", make_record(1024, 3, true, false, {{root, u"empty", 3}}, std::nullopt), true,
         "empty", 0, false},
        {"unpaired surrogate",
         make_record(1024, 3, true, false, {{root, std::u16string(u"a") + char16_t(0xD800), 1}}, 1), true,
         "a\xEF\xBF\xBD", 1, false},
        {"not in use", make_record(1024, 3, false, false, {{root, u"gone", 1}}, 1), false, "", 0, false},
        {"no name", make_record(1024, 3, true, false, {}, 1), false, "", 0, false},
        {"extension record",
         make_record(1024, 3, true, false, {{root, u"ext", 1}}, 1, (uint64_t{2} << 48) | 40), false, "", 0,
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = mft::parse_mft_chunk(c.record, 1024, platform::RecordNumber{99});
        ASSERT_EQ(parsed.records.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const auto& r = parsed.records[0];
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.frn, (uint64_t{3} << 48) | 99);
        EXPECT_EQ(r.parent_frn, root);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.is_dir, c.is_dir);
    }
}

TEST(RecordParser, MalformedAttributesCostOnlyThemselves) {
    Bytes good = make_record(1024, 1, true, false, {{5, u"ok", 1}}, 9);
    // Attribute lengths that are too small, too large, or run past the record.
    for (uint32_t length : {0u, 8u, 15u, 0xFFFFFFF0u, 2000u}) {
        Bytes bad = good;
        uint16_t first = 0;
        std::memcpy(&first, bad.data() + 0x14, 2);
        std::memcpy(bad.data() + first + 4, &length, 4);
        auto parsed = mft::parse_mft_chunk(bad, 1024, platform::RecordNumber{1});
        EXPECT_TRUE(parsed.records.empty()) << length;
    }
    // A $FILE_NAME whose name length runs past its value is ignored.
    Bytes bad = good;
    uint16_t first = 0;
    std::memcpy(&first, bad.data() + 0x14, 2);
    bad[first + 0x18 + 0x40] = 200;
    EXPECT_TRUE(mft::parse_mft_chunk(bad, 1024, platform::RecordNumber{1}).records.empty());
}

TEST(RecordParser, ExtensionRecordsCompleteTheirBase) {
    const uint64_t root = (uint64_t{5} << 48) | 5;
    const uint64_t base_ref = (uint64_t{4} << 48) | 20;
    Bytes chunk;
    auto add = [&chunk](const Bytes& r) { chunk.insert(chunk.end(), r.begin(), r.end()); };
    add(make_record(1024, 1, true, false, {}, std::nullopt, 0, false));  // 16: no name, no list
    add(make_record(1024, 9, true, false, {{root, u"stale", 1}}, 3,
                    (uint64_t{3} << 48) | 20));  // 17: old sequence
    add(make_record(1024, 1, true, false, {{root, u"SPILL~1", 2}}, std::nullopt, base_ref));  // 18
    add(make_record(1024, 1, true, false, {{root, u"spilled name", 1}}, 4096, base_ref));     // 19
    add(make_record(1024, 4, true, false, {{root, u"BASE~1", 2}}, std::nullopt, 0,
                    true));                                            // 20: base with a list
    add(make_record(1024, 1, true, false, {{root, u"plain", 1}}, 1));  // 21
    auto parsed = mft::parse_mft_chunk(chunk, 1024, platform::RecordNumber{16});
    ASSERT_EQ(parsed.records.size(), 1u);
    ASSERT_EQ(parsed.pending.size(), 1u);
    mft::merge_extensions(parsed.records, std::move(parsed.pending), parsed.extensions);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].name, "spilled name");
    EXPECT_EQ(parsed.records[0].frn, base_ref);
    EXPECT_EQ(parsed.records[0].size, 4096u);
    EXPECT_EQ(parsed.records[1].name, "plain");
}

TEST(RunList, DecodesAndRejects) {
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        bool ok;
        size_t runs;
    } cases[] = {
        {"two runs, second backwards", {0x11, 0x10, 0x20, 0x11, 0x08, 0xF0, 0x00}, true, 2},
        {"sparse run", {0x11, 0x10, 0x20, 0x01, 0x05, 0x00}, true, 2},
        {"end of attribute without 0", {0x11, 0x10, 0x20}, true, 1},
        {"zero length", {0x11, 0x00, 0x20, 0x00}, false, 0},
        {"length field of 9 bytes", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x01}, false, 0},
        {"no length field", {0x10, 0x20, 0x00}, false, 0},
        {"length past the end", {0x12, 0x10}, false, 0},
        {"offset past the end", {0x21, 0x10, 0x20}, false, 0},
        {"negative start", {0x11, 0x10, 0xF0, 0x00}, false, 0},
        {"past the volume", {0x12, 0x00, 0x10, 0x20, 0x00}, false, 0},
        {"overflowing start",
         {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81,
          0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mft::DataRun> runs;
        EXPECT_EQ(mft::decode_runs(c.list, 0x1000, runs), c.ok);
        if (c.ok) EXPECT_EQ(runs.size(), c.runs);
    }
    std::vector<mft::DataRun> runs;
    ASSERT_TRUE(
        mft::decode_runs(std::vector<uint8_t>{0x11, 0x10, 0x20, 0x11, 0x08, 0xF0, 0x00}, 0x1000, runs));
    EXPECT_EQ(runs[0].start_cluster, 0x20);
    EXPECT_EQ(runs[1].start_cluster, 0x10);
    EXPECT_EQ(runs[1].length, 8u);
}

// A mapping of the $MFT must fit its volume: lengths that add up past it (or past 2^64, where a
// plain sum wraps back to a small number) and clusters mapped twice are refused.
TEST(RunList, MappingMustFitTheVolume) {
    const uint64_t half = uint64_t{1} << 63;
    struct Case {
        const char* what;
        std::vector<mft::DataRun> runs;
        std::optional<uint64_t> total;
        bool fits;  // in a volume of 1000 clusters
    } cases[] = {
        {"one run", {{false, 10, 20}}, 20, true},
        {"adjacent runs, either order", {{false, 30, 5}, {false, 10, 20}}, 25, true},
        {"sparse runs are no clusters of the volume", {{false, 10, 20}, {true, 0, 20}}, 40, true},
        {"the whole volume", {{false, 0, 1000}}, 1000, true},
        {"a cluster mapped twice", {{false, 10, 20}, {false, 29, 5}}, 25, false},
        {"the same run again", {{false, 10, 20}, {false, 10, 20}}, 40, false},
        {"longer than the volume", {{false, 0, 600}, {true, 0, 401}}, 1001, false},
        {"lengths past 2^64", {{false, 10, 20}, {true, 0, half}, {true, 0, half}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mft::total_clusters(c.runs), c.total);
        EXPECT_EQ(mft::mapping_fits_volume(c.runs, 1000), c.fits);
    }
}

// Synthetic volumes: layouts the images do not have.

TEST(SyntheticVolume, SparseRunsCarryOverAndAttributeList) {
    struct Case {
        const char* what;
        SynthOptions options;
        uint64_t first_missing;  // records from here are in a sparse run (0: none)
        uint64_t missing_count;
    } cases[] = {
        {"one run", {512, 8, 1024, {{16, 64}}, SIZE_MAX, 200}, 0, 0},
        {"sparse run in the middle", {512, 8, 1024, {{16, 16}, {-1, 4}, {100, 40}}, SIZE_MAX, 200}, 64, 16},
        // 512-byte clusters and 1 KiB records: runs of odd length split records across runs.
        {"records split across runs", {512, 1, 1024, {{64, 77}, {300, 41}, {500, 139}}, SIZE_MAX, 100}, 0, 0},
        // A record begun in one run and ended in a sparse one fails its fixups; the records
        // wholly in the sparse run are never looked at; numbering goes on after it.
        {"sparse run inside a record",
         {512, 1, 1024, {{64, 77}, {-1, 41}, {500, 139}}, SIZE_MAX, 100},
         38,
         21},
        {"mapping continued in an extension record",
         {512, 8, 1024, {{16, 32}, {100, 16}, {200, 16}}, 1, 200},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = std::make_shared<const Bytes>(make_synthetic_volume(c.options));
        MemoryVolume volume(bytes);
        auto index = mft::read_mft_from_volume(volume);
        ASSERT_TRUE(index.ok()) << index.error().display();
        std::set<uint64_t> numbers;
        for (const auto& r : index->records) {
            uint64_t n = rn(r.frn);
            numbers.insert(n);
            if (n >= 16) {
                EXPECT_EQ(r.name, (n % 100 == 0 ? "d" : "f") + std::to_string(n));
                EXPECT_EQ(r.size, n % 100 == 0 ? 0 : n * 10);
            }
        }
        EXPECT_TRUE(numbers.count(0) && numbers.count(5));
        for (uint64_t n = 16; n < 16 + c.options.files; ++n) {
            bool missing = c.missing_count && n >= c.first_missing && n < c.first_missing + c.missing_count;
            EXPECT_EQ(numbers.count(n), missing ? 0u : 1u) << n;
        }
    }
}

TEST(SyntheticVolume, UnfollowedMappingIsAnErrorNotAPartialIndex) {
    SynthOptions o{512, 8, 1024, {{16, 32}, {100, 16}, {200, 16}}, 1, 200};
    Bytes image = make_synthetic_volume(o);
    // Remove the attribute list from record 0 by renaming its type.
    uint8_t* rec0 = image.data() + 16 * 4096;
    mft::apply_fixups(rec0, 1024, 1024);
    uint16_t first = 0;
    std::memcpy(&first, rec0 + 0x14, 2);
    ASSERT_EQ(rec0[first], 0x20);
    rec0[first] = 0x40;
    protect_record(rec0, 1024, 0x0101);
    MemoryVolume volume(std::make_shared<const Bytes>(image));
    auto index = mft::read_mft_from_volume(volume);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(),
              "MFT 直接解析失败: $MFT 数据流映射不完整：已映射 131072 字节，分配 262144 字节");
}

// The $MFT's own record and stream: each damage fails the read with its text.
TEST(SyntheticVolume, DamagedMftRecordGivesItsText) {
    const char* const kNoData = "MFT 直接解析失败: $MFT 记录中未找到非驻留 $DATA 属性";
    const char* const kBadRuns = "MFT 直接解析失败: $MFT 数据流 runlist 解析失败";
    struct Case {
        const char* what;
        std::function<void(uint8_t* image, uint8_t* data_attribute)> patch;
        const char* expected;
    } cases[] = {
        {"no $DATA", [](uint8_t*, uint8_t* a) { a[0] = 0x90; }, kNoData},
        {"resident $DATA", [](uint8_t*, uint8_t* a) { a[8] = 0; }, kNoData},
        {"named $DATA", [](uint8_t*, uint8_t* a) { a[9] = 1; }, kNoData},
        {"run list offset at the attribute's end",
         [](uint8_t*, uint8_t* a) { std::memcpy(a + 0x20, a + 4, 2); }, kNoData},
        {"length field of 9 bytes", [](uint8_t*, uint8_t* a) { a[0x40] = 0x19; }, kBadRuns},
        {"zero run length", [](uint8_t*, uint8_t* a) { a[0x41] = 0; }, kBadRuns},
        {"negative start cluster", [](uint8_t*, uint8_t* a) { a[0x42] = 0xF0; }, kBadRuns},
        {"stream larger than 32 GiB",
         [](uint8_t* image, uint8_t* a) {
             const uint64_t sectors = 0x10000000;  // a volume large enough for the run
             std::memcpy(image + 0x28, &sectors, 8);
             const uint8_t sparse[] = {0x03, 0x00, 0x00, 0x90, 0x00};  // 0x900000 clusters of 4 KiB
             std::memcpy(a + 0x40, sparse, sizeof sparse);
         },
         "MFT 直接解析失败: $MFT 数据流大小异常: 38654705664 字节（上限 34359738368）"},
        // One byte per sector, one-byte clusters on a volume of nearly 2^64 of them, and two
        // sparse runs of 2^63 after the real one: their lengths add up past 2^64 to the real
        // size. Refused at once, not read for ever.
        {"one byte per sector and runs past 2^64",
         [&](uint8_t* image, uint8_t* a) {
             image[0x0B] = 1;
             image[0x0C] = 0;
             image[0x0D] = 1;
             const uint64_t sectors = ~uint64_t{1};
             std::memcpy(image + 0x28, &sectors, 8);
             const uint64_t mft = 16 * 4096;
             std::memcpy(image + 0x30, &mft, 8);
             set_runs(a, runs({run(64 * 4096, 16 * 4096), run(uint64_t{1} << 63), run(uint64_t{1} << 63)}));
         },
         "MFT 直接解析失败: VBR 簇参数异常: 1 B/扇区 × 1 扇区/簇"},
        {"the same clusters mapped twice",
         [&](uint8_t*, uint8_t* a) {
             set_runs(a, runs({run(64, 16), run(64, 0)}));
         },
         kBadRuns},
        {"overlapping runs",
         [&](uint8_t*, uint8_t* a) {
             set_runs(a, runs({run(64, 16), run(8, 60)}));
         },
         kBadRuns},
        {"runs longer than the volume",
         [&](uint8_t* image, uint8_t* a) {
             uint64_t sectors = 0;
             std::memcpy(&sectors, image + 0x28, 8);
             set_runs(a, runs({run(64, 16), run((sectors + 1) / 8 - 63)}));
         },
         kBadRuns},
        {"record 0 beyond the volume",
         [](uint8_t* image, uint8_t*) {
             const uint64_t start = uint64_t{1} << 40;
             std::memcpy(image + 0x30, &start, 8);
         },
         "MFT 直接解析失败: $MFT 记录不完整"},
    };
    const Bytes original = make_synthetic_volume({512, 8, 1024, {{16, 64}}, SIZE_MAX, 20});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = original;
        uint8_t* rec0 = image.data() + 16 * 4096;
        mft::apply_fixups(rec0, 1024, 1024);
        uint16_t p = 0;
        std::memcpy(&p, rec0 + 0x14, 2);
        while (rec0[p] != 0x80) {
            uint32_t length = 0;
            std::memcpy(&length, rec0 + p + 4, 4);
            ASSERT_GE(length, 16u);
            p = static_cast<uint16_t>(p + length);
            ASSERT_LT(p, 1024);
        }
        c.patch(image.data(), rec0 + p);
        protect_record(rec0, 1024, 0x0101);
        MemoryVolume volume(std::make_shared<const Bytes>(image));
        auto index = mft::read_mft_from_volume(volume);
        ASSERT_FALSE(index.ok());
        EXPECT_EQ(index.error().kind, platform::NtfsError::Kind::Mft);
        EXPECT_EQ(index.error().display(), c.expected);
    }
}

TEST(SyntheticVolume, RecordLimitStopsTheReadAndEndsTheReader) {
    SynthOptions o{512, 8, 1024, {{16, 4096}}, SIZE_MAX, 16000};  // 16 MiB of MFT: two chunks
    auto bytes = std::make_shared<const Bytes>(make_synthetic_volume(o));
    MemoryVolume volume(bytes);
    mft::ReadOptions options;
    options.max_records = 1000;
    auto index = mft::read_mft_from_volume(volume, options);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, platform::NtfsError::Kind::MemoryLimit);
    EXPECT_EQ(index.error().limit, 1000u);
    EXPECT_EQ(index.error().display(),
              "枚举结果超出内存限制: " + std::to_string(index.error().used) + " / 1000 字节");
}

TEST(SyntheticVolume, ShortVolumeIsAReadError) {
    SynthOptions o{512, 8, 1024, {{16, 64}}, SIZE_MAX, 10};
    Bytes image = make_synthetic_volume(o);
    image.resize(16 * 4096 + 8192);  // cut inside the MFT
    MemoryVolume volume(std::make_shared<const Bytes>(image));
    auto index = mft::read_mft_from_volume(volume);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().display(), "MFT 直接解析失败: 卷读取提前到达末尾（偏移 73728）");
}

// A data size is believed only up to the volume's size: past it the file's size is unknown (0)
// and the file is left out of whatever adds sizes up.
TEST(SyntheticVolume, SizesPastTheVolumeAreUnknown) {
    Bytes image = make_synthetic_volume({512, 8, 1024, {{16, 64}}, SIZE_MAX, 30});
    const uint64_t volume = image.size();  // the boot sector's sectors + 1, times 512
    const struct {
        uint64_t record;
        uint64_t claimed;
        uint64_t indexed;
    } cases[] = {{20, UINT64_MAX, 0}, {21, volume + 1, 0}, {22, volume, volume}, {23, 230, 230}};
    for (const auto& c : cases)
        patch_record(image, c.record, [&](uint8_t* rec) {
            uint8_t* data = attribute_of(rec, 0x80);
            ASSERT_NE(data, nullptr);
            std::memcpy(data + 0x30, &c.claimed, 8);
        });
    MemoryVolume volume_bytes(std::make_shared<const Bytes>(image));
    auto index = mft::read_mft_from_volume(volume_bytes);
    ASSERT_TRUE(index.ok()) << index.error().display();
    for (const auto& c : cases) {
        auto it = std::find_if(index->records.begin(), index->records.end(),
                               [&](const platform::IndexRecord& r) { return rn(r.frn) == c.record; });
        ASSERT_NE(it, index->records.end()) << c.record;
        EXPECT_EQ(it->size, c.indexed) << c.record;
    }
}

// A sparse stretch of the $MFT holds no records: it is counted in the record numbers and never
// read or filled, however long it is (here nearly the 32 GiB the $MFT may have).
TEST(SyntheticVolume, ALongSparseStretchIsCountedNotRead) {
    Bytes image = make_synthetic_volume({512, 8, 1024, {{16, 32}, {48, 32}}, SIZE_MAX, 240});
    const uint64_t hole = (mft::kMaxMftBytes >> 12) - 64;  // clusters
    patch_record(image, 0, [&](uint8_t* rec) {
        set_runs(attribute_of(rec, 0x80), runs({run(32, 16), run(hole), run(32, 32)}));
    });
    set_total_sectors(image, 2 * (mft::kMaxMftBytes >> 9));
    LayoutVolume volume({{0, image}}, image.size());
    auto index = mft::read_mft_from_volume(volume);
    ASSERT_TRUE(index.ok()) << index.error().display();
    std::map<std::string, uint64_t> numbers;
    for (const auto& r : index->records) numbers[r.name] = rn(r.frn);
    EXPECT_EQ(numbers.at("f127"), 127u);            // the last record before the stretch
    EXPECT_EQ(numbers.at("f128"), 128 + hole * 4);  // the first after it
    EXPECT_EQ(numbers.at("f239"), 239 + hole * 4);
    EXPECT_LE(volume.state().bytes_read.load(), image.size());
}

// The index has a byte budget (names plus a fixed cost per entry); extension parts count too,
// though they never become entries of their own.
TEST(SyntheticVolume, TheIndexBudgetCountsNamesAndExtensionParts) {
    Bytes long_names =
        make_synthetic_volume({512, 8, 1024, {{16, 512}}, SIZE_MAX, 1500, std::string(200, 'n')});
    Bytes extensions = make_synthetic_volume({512, 8, 1024, {{16, 512}}, SIZE_MAX, 0});
    const std::u16string spilled(200, u'x');
    for (uint64_t n = 16; n < 1500; ++n) {
        Bytes rec = make_record(1024, 1, true, false, {{(uint64_t{5} << 48) | 5, spilled, 1}}, std::nullopt,
                                (uint64_t{1} << 48) | 4000);  // a part of a base record that is not there
        protect_record(rec.data(), 1024, 0x0303);
        std::memcpy(extensions.data() + 16 * 4096 + n * 1024, rec.data(), 1024);
    }
    struct Case {
        const char* what;
        const Bytes& image;
        size_t records;  // without a budget
    } cases[] = {{"long names", long_names, 2 + 1500}, {"extension parts", extensions, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume whole(std::make_shared<const Bytes>(c.image));
        auto index = mft::read_mft_from_volume(whole);
        ASSERT_TRUE(index.ok()) << index.error().display();
        EXPECT_EQ(index->records.size(), c.records);

        mft::ReadOptions bounded;
        bounded.max_bytes = 100'000;
        MemoryVolume again(std::make_shared<const Bytes>(c.image));
        auto refused = mft::read_mft_from_volume(again, bounded);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, platform::NtfsError::Kind::MemoryLimit);
        EXPECT_EQ(refused.error().limit, 100'000u);
        EXPECT_GT(refused.error().used, 100'000u);
    }
}

// A cancel stops a long read within a few reads: the consumer leaves, the reader ends at its
// next send. The volume sets the flag itself on its fourth read (the first of the $MFT's data).
TEST(SyntheticVolume, ACancelStopsALongReadWithinAFewReads) {
    Bytes image = make_synthetic_volume({512, 8, 1024, {{16, 64}}, SIZE_MAX, 100});
    const uint64_t far_run = 65536;  // clusters of zeros: 256 MiB, 32 reads
    patch_record(image, 0, [&](uint8_t* rec) {
        set_runs(attribute_of(rec, 0x80), runs({run(64, 16), run(far_run, 1000 - 16)}));
    });
    const uint64_t length = (1000 + far_run) * 4096;
    set_total_sectors(image, length / 512 - 1);

    LayoutVolume whole({{0, image}}, length);
    auto index = mft::read_mft_from_volume(whole);
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_GE(whole.state().reads.load(), 34u);

    std::atomic<bool> cancel{false};
    LayoutVolume stopped({{0, image}}, length);
    stopped.state().cancel = &cancel;
    stopped.state().cancel_on_read = 4;
    mft::ReadOptions options;
    options.cancel = &cancel;
    auto cancelled = mft::read_mft_from_volume(stopped, options);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, platform::NtfsError::Kind::Cancelled);
    EXPECT_EQ(cancelled.error().display(), "卷索引构建已取消");
    // The chunks the channel holds and the one being read, at most.
    EXPECT_LE(stopped.state().reads.load(), 4 + mft::kChannelCapacity + 2);
}

}  // namespace
}  // namespace velmora::ntfs_test
