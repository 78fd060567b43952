// The file facility, the same on both lanes.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scratch_machine.h"

namespace velmora::platform {
namespace {

using velmora::testing::make_file;
using velmora::testing::ScratchMachine;

TEST(FileSystem, WritesReadsAndAppendsUnicodeNames) {
    ScratchMachine m;
    std::string dir = m.path("Users\\张三\\AppData\\Local");
    ASSERT_TRUE(create_directories(dir).ok());
    ASSERT_TRUE(create_directories(dir).ok());  // already there
    std::string file = dir + "\\日志.txt";
    ASSERT_TRUE(write_file(file, "第一行\n").ok());
    EXPECT_EQ(read_file(file).value_or("?"), "第一行\n");

    auto append = open_append(file);
    ASSERT_TRUE(append.ok()) << append.error().full_text();
    ASSERT_TRUE((*append)->write("second\n").ok());
    append->reset();
    EXPECT_EQ(read_file(file).value_or("?"), "第一行\nsecond\n");

    ASSERT_TRUE(write_file(file, "short").ok());  // truncates
    EXPECT_EQ(read_file(file).value_or("?"), "short");

    auto info = metadata(file);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->size, 5u);
    EXPECT_FALSE(info->attributes.is_directory);
    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(exists(m.path("users\\张三")));  // without regard to case
}

TEST(FileSystem, ListsAFolderWithEntryMetadata) {
    ScratchMachine m;
    make_file(m.path("list\\a.log"), "12345");
    make_file(m.path("list\\sub\\inner.txt"));
    auto entries = list_directory(m.path("list"));
    ASSERT_TRUE(entries.ok()) << entries.error().full_text();
    ASSERT_EQ(entries->size(), 2u);
    std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ((*entries)[0].name, "a.log");
    EXPECT_EQ((*entries)[0].path, m.path("list\\a.log"));
    EXPECT_EQ((*entries)[0].info.size, 5u);
    EXPECT_EQ((*entries)[1].name, "sub");
    EXPECT_TRUE((*entries)[1].info.attributes.is_directory);
    EXPECT_FALSE((*entries)[1].info.attributes.is_reparse_point);

    auto trailing = list_directory(m.path("list\\"));
    ASSERT_TRUE(trailing.ok());
    EXPECT_EQ(trailing->size(), 2u);
}

TEST(FileSystem, AListingStopsAtItsBound) {
    ScratchMachine m;
    for (int i = 0; i < 10; ++i) make_file(m.path("many\\" + std::to_string(i) + ".bin"));
    for (const auto& [bound, listed] : {std::pair<size_t, size_t>{0, 0}, {3, 3}, {10, 10}, {11, 10}}) {
        auto entries = list_directory(m.path("many"), bound);
        ASSERT_TRUE(entries.ok()) << entries.error().full_text();
        EXPECT_EQ(entries->size(), listed) << bound;
    }
}

TEST(FileSystem, RemovesRenamesAndSetsTimes) {
    ScratchMachine m;
    make_file(m.path("d\\f.txt"), "one");
    make_file(m.path("d\\g.txt"), "two");

    ASSERT_TRUE(rename_replace(m.path("d\\f.txt"), m.path("d\\g.txt")).ok());
    EXPECT_EQ(read_file(m.path("d\\g.txt")).value_or("?"), "one");
    EXPECT_FALSE(exists(m.path("d\\f.txt")));

    FileTime when{1700000000, 0};
    ASSERT_TRUE(set_modified_time(m.path("d\\g.txt"), when).ok());
    EXPECT_EQ(metadata(m.path("d\\g.txt"))->modified.seconds, when.seconds);

    auto not_empty = remove_directory(m.path("d"));
    ASSERT_FALSE(not_empty.ok());
    EXPECT_EQ(fs_error_kind(not_empty.error()), FsErrorKind::NotEmpty) << not_empty.error().full_text();

    auto folder = remove_file(m.path("d"));  // a folder is not a file
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(fs_error_kind(folder.error()), FsErrorKind::PermissionDenied) << folder.error().full_text();

    ASSERT_TRUE(remove_file(m.path("d\\g.txt")).ok());
    ASSERT_TRUE(remove_directory(m.path("d")).ok());
    EXPECT_FALSE(exists(m.path("d")));

    auto gone = remove_file(m.path("d\\g.txt"));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(fs_error_kind(gone.error()), FsErrorKind::NotFound) << gone.error().full_text();
}

TEST(FileSystem, ReadOnlyFileReadsAtPositionsAndTellsItsIdentity) {
    ScratchMachine m;
    std::string content;
    for (int i = 0; i < 10000; ++i) content += static_cast<char>('a' + i % 26);
    const std::string a = m.path("a.bin");
    const std::string b = m.path("b.bin");
    make_file(a, content);
    make_file(b, content);

    auto file = open_read_only(a);
    ASSERT_TRUE(file.ok()) << file.error().full_text();
    EXPECT_EQ((*file)->length().value_or(0), 10000u);
    char buf[4096];
    // Positioned reads do not depend on each other; a read past the end is short.
    for (uint64_t at : {uint64_t{9000}, uint64_t{0}, uint64_t{5904}}) {
        auto n = (*file)->read_at(at, buf, sizeof buf);
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(*n, std::min<uint64_t>(sizeof buf, 10000 - at)) << at;
        EXPECT_EQ(std::string(buf, *n), content.substr(at, *n)) << at;
    }
    EXPECT_EQ((*file)->read_at(20000, buf, sizeof buf).value_or(99), 0u);

    // Writers and deleters are not shut out while it is open.
    ASSERT_TRUE(write_file(a, "changed").ok());
    EXPECT_EQ((*file)->length().value_or(0), 7u);

    auto again = open_read_only(m.path("A.BIN"));
    auto other = open_read_only(b);
    ASSERT_TRUE(again.ok() && other.ok());
    auto id1 = (*file)->identity(), id2 = (*again)->identity(), id3 = (*other)->identity();
    ASSERT_TRUE(id1.ok() && id2.ok() && id3.ok());
    EXPECT_TRUE(id1->same_file(*id2));
    EXPECT_FALSE(id1->same_file(*id3));
    EXPECT_EQ(id1->links, 1u);

    EXPECT_FALSE(open_read_only(m.root()).ok());  // a folder
    EXPECT_FALSE(open_read_only(m.path("missing.bin")).ok());
}

TEST(FileSystem, PathsWithoutDriveAreNotFound) {
    ScratchMachine m;
    for (const char* path : {"", "\\Windows", "relative\\x", "C:relative", "C:\\.."}) {
        auto r = metadata(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(fs_error_kind(r.error()), FsErrorKind::NotFound) << path << ": " << r.error().full_text();
        EXPECT_FALSE(write_file(std::string(path) + "\\x", "x").ok()) << path;
    }
}

TEST(FileSystem, ErrorsCarryTheSystemTextAndCode) {
    ScratchMachine m;
    auto r = read_file(m.path("missing.txt"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().code(), 0);
    EXPECT_NE(r.error().message().find("(os error " + std::to_string(r.error().code()) + ")"),
              std::string::npos)
        << r.error().message();
}

}  // namespace
}  // namespace velmora::platform
