// Held folders: what is made, read and renamed relative to an opened folder stays in that folder
// whatever happens to its path, and a link at a name inside is never followed. Both lanes.
#include "platform/held_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/checked_delete.h"
#include "platform/file_system.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "utils/unicode_lower.h"

namespace velmora::platform {
namespace {

using velmora::testing::make_file;
using velmora::testing::ScratchMachine;

std::unique_ptr<HeldFolder> held(const std::string& path) {
    auto folder = hold_folder(path);
    EXPECT_TRUE(folder.ok()) << (folder.ok() ? "" : folder.error().full_text());
    return folder.ok() ? std::move(folder).value() : nullptr;
}

bool same_path(const std::string& a, const std::string& b) {
    return utils::equal_ascii_nocase(a, b);
}

// The held root renamed away and a link put at its name: everything made through the handle
// lands in the moved folder, none of it where the link leads, and the folder's final path says
// where it went.
TEST(HeldFolder, MadeRelativeToTheHandleWhateverHappensToThePath) {
    ScratchMachine m;
    const std::string root = m.path("root");
    const std::string moved = m.path("root-moved");
    const std::string elsewhere = m.path("elsewhere");
    ASSERT_TRUE(create_directories(root).ok());
    ASSERT_TRUE(create_directories(elsewhere).ok());
    auto folder = held(root);
    ASSERT_TRUE(folder);
    auto before = folder->final_path();
    ASSERT_TRUE(before.ok());
    EXPECT_TRUE(same_path(*before, *resolve_final_path(root)));

    ASSERT_TRUE(rename_replace(root, moved).ok()) << "the held folder could not be moved";
    if (!velmora::testing::make_link(root, elsewhere)) GTEST_SKIP() << "this lane cannot make the link";

    auto sub = folder->create_folder("备份");
    ASSERT_TRUE(sub.ok()) << sub.error().full_text();
    auto file = (*sub)->create_file("a.txt");
    ASSERT_TRUE(file.ok()) << file.error().full_text();
    ASSERT_TRUE((*file)->write("data").ok());
    ASSERT_TRUE((*file)->close().ok());

    EXPECT_EQ(velmora::testing::snapshot_of(elsewhere), "");
    EXPECT_EQ(read_file(moved + "\\备份\\a.txt").value_or("<missing>"), "data");
    // Where the new folder really is: the moved folder. (Wine keeps the path a handle was opened
    // by and cannot tell the final path of a folder made below a moved one; never a wrong one.)
    auto after = (*sub)->final_path();
    if (after.ok() || !velmora::testing::links_act_as_targets()) {
        ASSERT_TRUE(after.ok()) << after.error().full_text();
        EXPECT_TRUE(same_path(*after, *resolve_final_path(moved) + "\\备份")) << *after;
    }

    // A link is never held itself.
    auto at_link = hold_folder(root);
    ASSERT_FALSE(at_link.ok());
    EXPECT_TRUE(is_refused_entry(at_link.error())) << at_link.error().full_text();
}

TEST(HeldFolder, OwnFilesAreOnlyRegularFilesWithOneName) {
    ScratchMachine m;
    const std::string folder_path = m.path("own");
    const std::string victim = m.path("victim.txt");
    make_file(folder_path + "\\plain.txt", "plain");
    make_file(victim, "someone else's");
    ASSERT_TRUE(create_directories(folder_path + "\\sub").ok());
    const bool link = velmora::testing::make_link(folder_path + "\\link.txt", victim);
    const bool hard = velmora::testing::make_hard_link(folder_path + "\\hard.txt", victim);
    auto folder = held(folder_path);
    ASSERT_TRUE(folder);

    EXPECT_EQ(folder->read_file("plain.txt", 100).value_or("<refused>"), "plain");
    auto too_large = folder->read_file("plain.txt", 4);
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error().message(), file_too_large_error(5, 4).message());

    std::vector<std::string> refused = {"sub"};
    if (link) refused.push_back("link.txt");
    if (hard) refused.push_back("hard.txt");
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        auto read = folder->read_file(name, 100);
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(is_refused_entry(read.error())) << read.error().full_text();
        auto hold = folder->hold_file(name);
        ASSERT_FALSE(hold.ok());
        EXPECT_TRUE(is_refused_entry(hold.error())) << hold.error().full_text();
        auto renamed = folder->rename_file(name, name + ".aside");
        ASSERT_FALSE(renamed.ok());
        EXPECT_TRUE(is_refused_entry(renamed.error())) << renamed.error().full_text();
    }
    EXPECT_EQ(read_file(victim).value_or("<missing>"), "someone else's");
    for (const char* name : {"..", "a\\b", "a/b", "", "c:x"}) {
        auto read = folder->read_file(name, 100);
        ASSERT_FALSE(read.ok()) << name;
        EXPECT_TRUE(is_refused_entry(read.error())) << name;
    }

    // Rename through the file's handle: never over an existing name.
    make_file(folder_path + "\\taken.txt", "taken");
    auto over = folder->rename_file("plain.txt", "taken.txt");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(fs_error_kind(over.error()), FsErrorKind::AlreadyExists) << over.error().full_text();
    ASSERT_TRUE(folder->rename_file("plain.txt", "plain.txt.damaged-1").ok());
    EXPECT_FALSE(exists(folder_path + "\\plain.txt"));
    EXPECT_EQ(read_file(folder_path + "\\plain.txt.damaged-1").value_or("<missing>"), "plain");
    EXPECT_EQ(read_file(folder_path + "\\taken.txt").value_or("<missing>"), "taken");
}

TEST(HeldFolder, CopiesListsAndMakesExclusively) {
    ScratchMachine m;
    const std::string source = m.path("source\\photo.jpg");
    make_file(source, std::string(70000, 'p'));
    const FileTime when{1600000000, 0};
    ASSERT_TRUE(set_modified_time(source, when).ok());
    make_file(m.path("source\\victim.txt"), "victim");
    const bool link = velmora::testing::make_link(m.path("source\\link.jpg"), m.path("source\\victim.txt"));
    ASSERT_TRUE(create_directories(m.path("target")).ok());
    auto folder = held(m.path("target"));
    ASSERT_TRUE(folder);

    auto copied = folder->copy_file_in("photo.jpg", source);
    ASSERT_TRUE(copied.ok()) << copied.error().full_text();
    EXPECT_EQ(*copied, 70000u);
    auto info = metadata(m.path("target\\photo.jpg"));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->size, 70000u);
    EXPECT_EQ(info->modified.seconds, when.seconds);
    if (link && !velmora::testing::links_act_as_targets()) {
        auto refused = folder->copy_file_in("link.jpg", m.path("source\\link.jpg"));
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(is_refused_entry(refused.error())) << refused.error().full_text();
    }

    // Anything at a name is never reused: a file, a folder, a link.
    ASSERT_TRUE(folder->create_folder("sub").ok());
    const bool link_inside = velmora::testing::make_link(m.path("target\\link"), m.path("source"));
    std::vector<std::string> taken = {"photo.jpg", "sub"};
    if (link_inside) taken.push_back("link");
    for (const auto& name : taken) {
        SCOPED_TRACE(name);
        auto again = folder->create_folder(name);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(fs_error_kind(again.error()), FsErrorKind::AlreadyExists) << again.error().full_text();
        auto file = folder->create_file(name);
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(fs_error_kind(file.error()), FsErrorKind::AlreadyExists) << file.error().full_text();
    }
    EXPECT_EQ(velmora::testing::snapshot_of(m.path("source")).find("sub"), std::string::npos);
    if (link_inside) {
        auto into_link = folder->open_folder("link");
        ASSERT_FALSE(into_link.ok());
        EXPECT_TRUE(is_refused_entry(into_link.error())) << into_link.error().full_text();
    }

    auto entries = folder->list();
    ASSERT_TRUE(entries.ok()) << entries.error().full_text();
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.path, m.path("target\\") + e.name);
        if (e.name == "photo.jpg") EXPECT_EQ(e.info.size, 70000u);
        if (e.name == "sub") EXPECT_TRUE(e.info.attributes.is_directory);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"photo.jpg", "sub"};
    if (link_inside) expected.insert(expected.begin(), "link");
    EXPECT_EQ(names, expected);
    // A second listing of the same handle gives the same entries.
    EXPECT_EQ(folder->list().value_or({}).size(), expected.size());
}

}  // namespace
}  // namespace velmora::platform
