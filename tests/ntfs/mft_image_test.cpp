// The index read from real NTFS images (made by ntfs-3g) equals what ntfs-3g's own tools list.
#include <gtest/gtest.h>

#include <map>

#include "engine/scan/usn_helpers.h"
#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"

namespace velmora::ntfs_test {
namespace {

const char* const kImages[] = {"main-512s-4k-1k", "4kn-4096s-4k-4k", "smallclus-512s-512-1k"};

class MftImage : public ::testing::TestWithParam<const char*> {};

TEST_P(MftImage, IndexEqualsTheOracleListing) {
    const std::string name = GetParam();
    auto bytes = std::make_shared<const Bytes>(load_image(name));
    ASSERT_GT(bytes->size(), 1u << 20) << image_file(name);
    MemoryVolume volume(bytes);
    auto index = platform::mft::read_mft_from_volume(volume);
    ASSERT_TRUE(index.ok()) << index.error().display();
    EXPECT_TRUE(index->file_sizes);
    expect_matches_oracle(index.value(), name);
}

INSTANTIATE_TEST_SUITE_P(Images, MftImage, ::testing::ValuesIn(kImages), [](const auto& info) {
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

    // What ntfsinfo says of the $MFT, the file with 61 names and the fragmented file.
    const auto info = load_ntfsinfo("main-512s-4k-1k");
    ASSERT_EQ(info.size(), 3u);
    for (const auto& [number, expected] : info) {
        SCOPED_TRACE(number);
        const platform::IndexRecord* found = nullptr;
        for (const auto& r : index->records)
            if (rn(r.frn) == number) found = &r;
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(expected.names.count(found->name)) << found->name;
        ASSERT_TRUE(expected.data_size.has_value());
        EXPECT_EQ(found->size, *expected.data_size);
    }
    EXPECT_EQ(info.at(0).data_size, 5037056u);

    // The $MFT's own name lives in an extension record of this image.
    ASSERT_FALSE(index->records.empty());
    EXPECT_EQ(index->records.front().name, "$MFT");
    EXPECT_EQ(rn(index->records.front().frn), 0u);
    // A large file whose run list pushed its name into an extension record.
    ASSERT_EQ(by_path["D:\\Users\\alice\\fragmented.bin"].size(), 1u);
    EXPECT_EQ(by_path["D:\\Users\\alice\\fragmented.bin"][0]->size, 6144000u);
    // A file with 61 names is one record, under one of its names.
    size_t links = 0;
    for (const auto& [path, records] : by_path)
        if (path.find("links-target") != std::string::npos ||
            path.find("link-with-a-fairly-long-name") != std::string::npos)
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
