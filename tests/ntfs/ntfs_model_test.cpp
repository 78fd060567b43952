// Device paths, error texts, the UTF-16 converter, the journal record parser and the queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/scan/usn_helpers.h"
#include "platform/ntfs.h"
#include "platform/win32/to_wide_nul.h"

namespace velmora::ntfs_test {
namespace {

using platform::IndexRecord;
using platform::NtfsError;

TEST(VolumeAccess, DevicePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"d", "\\\\.\\D:"},
        {"d:\\", "\\\\.\\D:"},
        {"D:", "\\\\.\\D:"},
        {"", "\\\\.\\C:"},
        {"c:\\Users", "\\\\.\\C:"},
        {"\\\\.\\E:", "\\\\.\\E:"},
        {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0"},
    };
    for (const auto& [drive, device] : cases) EXPECT_EQ(platform::volume_device_path(drive), device) << drive;
}

TEST(VolumeAccess, ToWideNul) {
    EXPECT_EQ(platform::to_wide_nul(""), std::vector<uint16_t>{0});
    EXPECT_EQ(platform::to_wide_nul("C:\\"), (std::vector<uint16_t>{'C', ':', '\\', 0}));
    EXPECT_EQ(platform::to_wide_nul("中😀"), (std::vector<uint16_t>{0x4E2D, 0xD83D, 0xDE00, 0}));
    EXPECT_EQ(platform::to_wide_nul(std::string("a\0b", 3)), (std::vector<uint16_t>{'a', 0, 'b', 0}));
}

TEST(NtfsErrors, DisplayTexts) {
    EXPECT_EQ(NtfsError::api(platform::hresult_text(5), "ctx").display(), "NTFS API 错误 (0x80070005): ctx");
    EXPECT_EQ(platform::hresult_text(0x12345), "0x80072345");
    EXPECT_EQ(NtfsError::not_ntfs("FAT32").display(), "目标卷不是 NTFS 文件系统（实际为: FAT32）");
    EXPECT_EQ(NtfsError::volume_open("m").display(), "无法打开卷设备: m");
    EXPECT_EQ(NtfsError::memory_limit(9, 8).display(), "枚举结果超出内存限制: 9 / 8 字节");
    EXPECT_EQ(NtfsError::no_active_journal().display(),
              "target volume has no active USN Journal (needs activation)");
    EXPECT_EQ(NtfsError::mft("x").display(), "MFT 直接解析失败: x");
}

// One USN_RECORD_V2 with the name at `name_offset`.
std::vector<uint8_t> usn_record(uint64_t frn, uint64_t parent, bool dir, const std::u16string& name,
                                uint16_t name_offset = 60, int32_t length_delta = 0) {
    size_t length = std::max<size_t>((name_offset + name.size() * 2 + 7) & ~size_t{7}, 64);
    std::vector<uint8_t> r(length, 0);
    uint32_t len32 = static_cast<uint32_t>(static_cast<int64_t>(length) + length_delta);
    uint16_t name_bytes = static_cast<uint16_t>(name.size() * 2);
    uint32_t attrs = dir ? 0x10 : 0x20;
    std::memcpy(r.data(), &len32, 4);
    std::memcpy(r.data() + 8, &frn, 8);
    std::memcpy(r.data() + 16, &parent, 8);
    std::memcpy(r.data() + 52, &attrs, 4);
    std::memcpy(r.data() + 56, &name_bytes, 2);
    std::memcpy(r.data() + 58, &name_offset, 2);
    std::memcpy(r.data() + name_offset, name.data(), name_bytes);
    return r;
}

std::vector<uint8_t> usn_buffer(uint64_t next, const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &next, 8);
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(JournalRecords, ParsesNamesReferencesAndFlags) {
    auto buffer = usn_buffer(99, {usn_record(0x0001000000000040, 0x0005000000000005, true, u"文件夹"),
                                  usn_record(0x0002000000000041, 0x0001000000000040, false, u"a.txt", 64),
                                  usn_record(0x42, 0x40, false, std::u16string(u"x") + char16_t(0xDC00))});
    std::vector<IndexRecord> records;
    uint64_t estimate = 0;
    ASSERT_TRUE(platform::usn::parse_enum_output(buffer, records, estimate).ok());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "文件夹");
    EXPECT_TRUE(records[0].is_dir);
    EXPECT_EQ(records[0].frn, 0x0001000000000040u);
    EXPECT_EQ(records[0].parent_frn, 0x0005000000000005u);
    EXPECT_EQ(records[1].name, "a.txt");  // read at its FileNameOffset
    EXPECT_FALSE(records[1].is_dir);
    EXPECT_EQ(records[1].size, 0u);
    EXPECT_EQ(records[2].name, "x\xEF\xBF\xBD");
    EXPECT_EQ(estimate, 3 * 72u + 6 + 10 + 4);
}

// A record whose FileNameLength claims more bytes than the record holds.
std::vector<uint8_t> long_name_record() {
    auto r = usn_record(1, 5, false, u"abcdefgh");
    uint16_t name_bytes = 40;
    std::memcpy(r.data() + 56, &name_bytes, 2);
    return r;
}

TEST(JournalRecords, MalformedRecordsAreSkippedOrEndTheBuffer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> buffer;
        size_t kept;
        uint64_t estimate;
    } cases[] = {
        {"start reference only", usn_buffer(1, {}), 0, 0},
        {"name offset inside the fixed part",
         usn_buffer(1, {usn_record(1, 5, false, u"ab", 40), usn_record(2, 5, false, u"c")}), 1,
         72 + 4 + 72 + 2},
        {"name past the record", usn_buffer(1, {long_name_record(), usn_record(2, 5, false, u"c")}), 1,
         72 + 40 + 72 + 2},
        {"record length below 60",
         usn_buffer(1, {usn_record(1, 5, false, u"ab", 60, -20), usn_record(2, 5, false, u"c")}), 0, 0},
        {"record past the returned bytes", usn_buffer(1, {usn_record(1, 5, false, u"ab", 60, 8)}), 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IndexRecord> records;
        uint64_t estimate = 0;
        ASSERT_TRUE(platform::usn::parse_enum_output(c.buffer, records, estimate).ok());
        EXPECT_EQ(records.size(), c.kept);
        EXPECT_EQ(estimate, c.estimate);
    }
}

TEST(JournalRecords, MemoryEstimateLimit) {
    std::vector<IndexRecord> records;
    uint64_t estimate = platform::usn::kMemoryLimit - 72;
    auto buffer = usn_buffer(1, {usn_record(1, 5, false, u"a")});
    auto status = platform::usn::parse_enum_output(buffer, records, estimate);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, NtfsError::Kind::MemoryLimit);
    EXPECT_EQ(status.error().display(), "枚举结果超出内存限制: 268435458 / 268435456 字节");
}

// A volume whose FSCTL_ENUM_USN_DATA replies are given in advance (a reply is either output
// bytes or a Win32 error code); it notes the start reference of every call.
class ScriptedVolume : public platform::Volume {
public:
    struct Reply {
        std::vector<uint8_t> bytes;
        uint32_t error = 0;
    };
    explicit ScriptedVolume(std::vector<Reply> replies) : replies_(std::move(replies)) {}
    Status seek(uint64_t) override { return {}; }
    Result<size_t> read(void*, size_t) override { return size_t{0}; }
    Result<std::unique_ptr<platform::Volume>> duplicate() override { return Error("no duplicate"); }
    Result<size_t> control(uint32_t code, const void* in, size_t in_length, void* out,
                           size_t out_length) override {
        EXPECT_EQ(code, platform::kFsctlEnumUsnData);
        EXPECT_EQ(in_length, 32u);
        EXPECT_EQ(out_length, platform::usn::kOutputBytes);
        uint64_t start = 0;
        std::memcpy(&start, in, 8);
        starts.push_back(start);
        if (calls_ == replies_.size()) {
            ADD_FAILURE() << "called after the end";
            Error e("end");
            e.set_code(38);
            return e;
        }
        const Reply& reply = replies_[calls_++];
        if (reply.error) {
            Error e("DeviceIoControl");
            e.set_code(static_cast<int>(reply.error));
            return e;
        }
        std::memcpy(out, reply.bytes.data(), reply.bytes.size());
        return reply.bytes.size();
    }
    std::vector<uint64_t> starts;

private:
    std::vector<Reply> replies_;
    size_t calls_ = 0;
};

TEST(JournalEnumeration, EndsAndFailuresOfTheControlCall) {
    const auto page = [](uint64_t next, uint64_t first) {
        return usn_buffer(next, {usn_record(first, 5, false, u"a"), usn_record(first + 1, 5, true, u"b")});
    };
    using Reply = ScriptedVolume::Reply;
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        std::vector<uint64_t> starts;  // the start reference of each call
        size_t records;                // kept on success
        std::string error;             // display text, "" for success
    } cases[] = {
        {"end of file after two pages", {{page(70, 64)}, {page(80, 70)}, {{}, 38}}, {0, 70, 80}, 4, ""},
        {"a reply of exactly 8 bytes ends", {{page(70, 64)}, {usn_buffer(90, {})}}, {0, 70}, 2, ""},
        {"a reply shorter than 8 bytes ends", {{page(70, 64)}, {{1, 2, 3}}}, {0, 70}, 2, ""},
        {"next start reference 0 ends", {{page(0, 64)}}, {0}, 2, ""},
        {"a start reference that does not advance ends", {{page(70, 64)}, {page(70, 70)}}, {0, 70}, 4, ""},
        {"invalid function: no active journal",
         {{page(70, 64)}, {{}, 1}},
         {0, 70},
         0,
         "target volume has no active USN Journal (needs activation)"},
        {"other errors are API errors; records gathered so far are dropped",
         {{page(70, 64)}, {{}, 5}},
         {0, 70},
         0,
         "NTFS API 错误 (0x80070005): DeviceIoControl(FSCTL_ENUM_USN_DATA) 失败: " +
             platform::system_error_message(5) + " (0x80070005)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedVolume volume(c.replies);
        auto index = platform::usn::enumerate_volume(volume);
        EXPECT_EQ(volume.starts, c.starts);
        if (c.error.empty()) {
            ASSERT_TRUE(index.ok()) << index.error().display();
            EXPECT_FALSE(index->file_sizes);
            EXPECT_EQ(index->records.size(), c.records);
        } else {
            ASSERT_FALSE(index.ok());
            EXPECT_EQ(index.error().display(), c.error);
        }
    }
}

TEST(JournalEnumeration, ACancelStopsItBeforeTheNextCall) {
    std::atomic<bool> cancel{true};
    ScriptedVolume before({});
    auto none = platform::usn::enumerate_volume(before, &cancel);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, NtfsError::Kind::Cancelled);
    EXPECT_TRUE(before.starts.empty());
}

TEST(JournalRecords, EnumInputLayout) {
    auto in = platform::usn::enum_input(0x1234);
    ASSERT_EQ(in.size(), 32u);
    uint64_t start, low, high;
    uint16_t min, max;
    std::memcpy(&start, in.data(), 8);
    std::memcpy(&low, in.data() + 8, 8);
    std::memcpy(&high, in.data() + 16, 8);
    std::memcpy(&min, in.data() + 24, 2);
    std::memcpy(&max, in.data() + 26, 2);
    EXPECT_EQ(start, 0x1234u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(min, 2);
    EXPECT_EQ(max, 2);
}

// A small hand-made index: root 5 (self-parented), folders and files.
struct Tree {
    std::vector<IndexRecord> records;
    static uint64_t ref(uint64_t seq, uint64_t n) { return (seq << 48) | n; }
    void dir(uint64_t n, uint64_t parent, std::string name, uint64_t seq = 1, uint64_t parent_seq = 1) {
        records.push_back(
            {std::move(name), ref(seq, n), parent == 5 ? ref(5, 5) : ref(parent_seq, parent), 0, true});
    }
    void file(uint64_t n, uint64_t parent, std::string name, uint64_t parent_seq = 1) {
        records.push_back(
            {std::move(name), ref(1, n), parent == 5 ? ref(5, 5) : ref(parent_seq, parent), 10, false});
    }
};

TEST(ResolvePath, ChainsRootsAndLimits) {
    Tree t;
    t.records.push_back({".", Tree::ref(5, 5), Tree::ref(5, 5), 0, true});
    t.dir(64, 5, "Users");
    t.dir(65, 64, "alice");
    t.file(66, 65, "a.txt");
    t.file(67, 5, "root.txt");
    t.file(68, 65, "stale.txt", 2);  // parent's sequence number differs
    t.file(69, 99, "orphan.txt");
    t.records.push_back({"$Quota", Tree::ref(1, 24), Tree::ref(1, 11), 0, false});
    t.dir(70, 64, "bad:name");
    t.file(71, 70, "inside.txt");
    t.file(72, 65, "trailing. ");
    t.file(73, 65, "ctl\x01");
    t.file(74, 65, "bad\xEF\xBF\xBDname");
    // Only the root ends a walk: a folder that is its own parent is a broken chain, as is a
    // parent reference of 0 (a path from either would name a file in the root).
    t.dir(75, 75, "Videos");
    t.file(76, 75, "movie.mkv");
    t.records.push_back({"zero-parent.txt", Tree::ref(1, 77), 0, 10, false});
    // A root record that does not name itself still ends the walk: record 5 is the root.
    t.records.push_back({"odd-root", Tree::ref(7, 5), Tree::ref(1, 64), 0, true});
    t.records.push_back({"under-odd-root.txt", Tree::ref(1, 78), Tree::ref(7, 5), 10, false});
    auto dirs = engine::directory_map(t.records);
    auto path = [&](size_t i, std::string_view root = "C:\\") {
        return platform::resolve_record_path(t.records[i], dirs, root);
    };
    EXPECT_EQ(path(3), "C:\\Users\\alice\\a.txt");
    EXPECT_EQ(path(3, "C:"), "C:\\Users\\alice\\a.txt");
    EXPECT_EQ(path(4), "C:\\root.txt");
    EXPECT_EQ(path(5), std::nullopt);
    EXPECT_EQ(path(6), std::nullopt);
    EXPECT_EQ(path(7), "C:\\$Extend\\$Quota");
    EXPECT_EQ(path(8), std::nullopt);
    EXPECT_EQ(path(9), std::nullopt);
    EXPECT_EQ(path(10), std::nullopt);
    EXPECT_EQ(path(11), std::nullopt);
    EXPECT_EQ(path(12), std::nullopt);
    EXPECT_EQ(path(13), std::nullopt);
    EXPECT_EQ(path(14), std::nullopt);
    EXPECT_EQ(path(15), std::nullopt);
    EXPECT_EQ(path(17), "C:\\under-odd-root.txt");
    // Without the root in the map, record number 5 still ends the walk.
    auto no_root = engine::directory_map(std::vector<IndexRecord>(t.records.begin() + 1, t.records.end()));
    EXPECT_EQ(platform::resolve_record_path(t.records[4], no_root, "C:\\"), "C:\\root.txt");
    EXPECT_EQ(platform::resolve_record_path(t.records[4], {}, "C:\\"), "C:\\root.txt");
}

TEST(ResolvePath, DepthLimitAndCycles) {
    for (int depth : {127, 128}) {
        Tree t;
        for (int i = 0; i < depth; ++i) t.dir(100 + i, i == 0 ? 5 : 100 + i - 1, "d");
        t.file(1000, 100 + depth - 1, "f");
        auto dirs = engine::directory_map(t.records);
        auto p = platform::resolve_record_path(t.records.back(), dirs, "C:\\");
        EXPECT_EQ(p.has_value(), depth == 127) << depth;
    }
    Tree cycle;
    cycle.dir(100, 101, "a");
    cycle.dir(101, 100, "b");
    cycle.file(102, 100, "f");
    auto dirs = engine::directory_map(cycle.records);
    EXPECT_EQ(platform::resolve_record_path(cycle.records.back(), dirs, "C:\\"), std::nullopt);
}

TEST(IndexQueries, MapsSubtreesAndFiles) {
    Tree t;
    t.dir(64, 5, "A");
    t.dir(65, 64, "B");
    t.dir(66, 65, "C");
    t.dir(67, 5, "Other");
    t.file(70, 64, "a1");
    t.file(71, 66, "c1");
    t.file(72, 67, "o1");
    t.file(73, 65, "b1");
    t.dir(64, 5, "A-again");  // same reference: the later one wins in the directory map
    auto dirs = engine::directory_map(t.records);
    EXPECT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs.at(Tree::ref(1, 64))->name, "A-again");

    auto children = engine::child_dirs_by_parent(t.records);
    ASSERT_EQ(children.at(platform::RecordNumber{64}).size(), 1u);
    EXPECT_EQ(children.at(platform::kRootRecord).size(), 3u);

    auto set = engine::collect_subtree_dirs(children, {&t.records[0]});
    EXPECT_EQ(set, (engine::DirectorySet{platform::RecordNumber{64}, platform::RecordNumber{65},
                                         platform::RecordNumber{66}}));
    auto files = engine::files_in_dirs(t.records, set);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]->name, "a1");
    EXPECT_EQ(files[1]->name, "c1");
    EXPECT_EQ(files[2]->name, "b1");
    EXPECT_TRUE(engine::files_in_dirs(t.records, {}).empty());
    EXPECT_EQ(engine::collect_subtree_dirs({}, {&t.records[0]}),
              (engine::DirectorySet{platform::RecordNumber{64}}));

    Tree cycle;
    cycle.dir(100, 101, "a");
    cycle.dir(101, 100, "b");
    auto c2 = engine::child_dirs_by_parent(cycle.records);
    EXPECT_EQ(engine::collect_subtree_dirs(c2, {&cycle.records[0]}),
              (engine::DirectorySet{platform::RecordNumber{100}, platform::RecordNumber{101}}));
}

TEST(IndexQueries, StatPoolIsOneSixteenThreadPool) {
    WorkerPool& a = engine::shared_stat_pool();
    WorkerPool& b = engine::shared_stat_pool();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.size(), 16u);
}

}  // namespace
}  // namespace velmora::ntfs_test
