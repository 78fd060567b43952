// The index read from real NTFS images (made by ntfs-3g) equals what ntfs-3g's own tools list.
#include <gtest/gtest.h>

#include <map>

#include "engine/usn_helpers.h"
#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"

namespace velmora::ntfs_test {
namespace {

using platform::record_number_of;

const char* const kImages[] = {"main-512s-4k-1k", "4kn-4096s-4k-4k", "smallclus-512s-512-1k"};

// "D:\a\b" -> "/a/b"
std::string to_oracle_path(const std::string& path) {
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

class MftImage : public ::testing::TestWithParam<const char*> {};

TEST_P(MftImage, IndexEqualsTheOracleListing) {
    const std::string name = GetParam();
    auto bytes = std::make_shared<const Bytes>(load_image(name));
    ASSERT_GT(bytes->size(), 1u << 20) << image_file(name);
    MemoryVolume volume(bytes);
    auto index = platform::mft::read_mft_from_volume(volume);
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_TRUE(index->file_sizes);
    const auto oracle = load_oracle(name);
    ASSERT_FALSE(oracle.empty());

    const auto dirs = engine::directory_map(index->records);
    std::map<uint64_t, const platform::IndexRecord*> by_number;
    uint64_t previous = 0;
    for (const auto& r : index->records) {
        const uint64_t n = record_number_of(r.frn);
        EXPECT_TRUE(by_number.empty() || n > previous) << "records out of order at " << n;
        previous = n;
        EXPECT_TRUE(by_number.emplace(n, &r).second) << "record " << n << " twice";
    }

    for (const auto& [number, expected] : oracle) {
        SCOPED_TRACE("record " + std::to_string(number) + " " + *expected.paths.begin());
        auto it = by_number.find(number);
        ASSERT_NE(it, by_number.end()) << "missing from the index";
        const platform::IndexRecord& r = *it->second;
        EXPECT_EQ(r.is_dir, expected.is_dir);
        EXPECT_EQ(r.size, expected.size);
        EXPECT_TRUE(expected.names.count({record_number_of(r.parent_frn), r.name}))
            << "name " << r.name << " under " << record_number_of(r.parent_frn);
        auto path = platform::resolve_record_path(r, dirs, "D:\\");
        const bool valid = number != platform::kRootRecord && path_is_valid(*expected.paths.begin());
        if (valid) {
            ASSERT_TRUE(path.has_value());
            EXPECT_TRUE(expected.paths.count(to_oracle_path(*path))) << *path;
        } else {
            EXPECT_FALSE(path.has_value()) << *path;
        }
    }
    for (const auto& [number, record] : by_number)
        EXPECT_TRUE(oracle.count(number)) << "record " << number << " (" << record->name << ") not in the listing";

    // The source tree the image was made from.
    std::map<std::string, const platform::IndexRecord*> by_path;
    for (const auto& r : index->records)
        if (auto p = platform::resolve_record_path(r, dirs, "D:\\")) by_path[to_oracle_path(*p)] = &r;
    for (const auto& entry : load_tree(name)) {
        auto it = by_path.find(entry.path);
        ASSERT_NE(it, by_path.end()) << entry.path;
        EXPECT_EQ(it->second->is_dir, entry.is_dir) << entry.path;
        EXPECT_EQ(it->second->size, entry.size) << entry.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, MftImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The hard cases of the main image, checked by name.
TEST(MftImageCases, ExtensionRecordsAndFragmentedStreams) {
    auto bytes = std::make_shared<const Bytes>(load_image("main-512s-4k-1k"));
    MemoryVolume volume(bytes);
    auto index = platform::mft::read_mft_from_volume(volume);
    ASSERT_TRUE(index.ok()) << index.error().display();
    const auto dirs = engine::directory_map(index->records);
    std::map<std::string, std::vector<const platform::IndexRecord*>> by_path;
    for (const auto& r : index->records)
        if (auto p = platform::resolve_record_path(r, dirs, "D:\\")) by_path[*p].push_back(&r);

    // The $MFT's own name lives in an extension record of this image.
    ASSERT_FALSE(index->records.empty());
    EXPECT_EQ(index->records.front().name, "$MFT");
    EXPECT_EQ(record_number_of(index->records.front().frn), 0u);
    // A large file whose run list pushed its name into an extension record.
    ASSERT_EQ(by_path["D:\\Users\\alice\\fragmented.bin"].size(), 1u);
    EXPECT_EQ(by_path["D:\\Users\\alice\\fragmented.bin"][0]->size, 6144000u);
    // A file with 61 names is one record, under one of its names.
    size_t links = 0;
    for (const auto& [path, records] : by_path)
        if (path.find("links-target") != std::string::npos || path.find("link-with-a-fairly-long-name") != std::string::npos)
            links += records.size();
    EXPECT_EQ(links, 1u);
    // The DOS name of a file is not used when it has a long one.
    EXPECT_EQ(by_path.count("D:\\Users\\alice\\Documents\\Long Document Name.txt"), 1u);
    EXPECT_EQ(by_path.count("D:\\Users\\alice\\Documents\\LONGDO~1.TXT"), 0u);
    // Names that Windows cannot show give no path, and neither does anything below them.
    for (const auto& [path, records] : by_path) {
        EXPECT_EQ(path.find("bad:colon"), std::string::npos);
        EXPECT_EQ(path.find("bad?dir"), std::string::npos);
        EXPECT_EQ(path.find("trailing dot."), std::string::npos);
    }
    EXPECT_EQ(by_path.count("D:\\Users\\alice\\Documents\\中文目录\\数据 文件.bin"), 1u);
}

}  // namespace
}  // namespace velmora::ntfs_test
