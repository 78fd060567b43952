// The delete primitives on a scratch machine: error mapping, single entries, tree removal with
// links and a folder swapped for a link mid-walk, restart registration and the process check.
#include "engine/clean/delete_primitives.h"

#include <gtest/gtest.h>

#include "clean_test_support.h"
#include "engine/clean/checked_walk.h"
#include "engine/safety/safety_guard.h"
#include "platform/file_system.h"
#include "platform/restart_delete.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "utils/process_check.h"
#include "utils/reboot_delete.h"

namespace velmora::engine {
namespace {

using testing::make_file;
using testing::ScratchMachine;
using testing::snapshot_of;

// Flattens an outcome into "result[/reason] bytes[ -> target]", so one string comparison checks
// all of these at once: a file skipped because it is held reads "skipped/file_in_use 0". The
// in_use flag is not part of the text, so tests that care about it check it separately.
std::string describe(const DeleteOutcome& o) {
    // Both tables are indexed by the enum's numeric value, so their order must follow the
    // declarations of CleanResult and SkipReason. An enumerator inserted in the middle would shift
    // the names after it, and one appended without a string here would read past the end.
    static const char* results[] = {"success", "skipped", "failed", "not_found"};
    static const char* reasons[] = {"file_in_use",      "permission_denied", "path_too_long",
                                    "system_protected", "already_deleted",   "process_running",
                                    "unknown"};
    std::string out = results[static_cast<int>(o.result)];
    if (o.skip_reason) out += std::string("/") + reasons[static_cast<int>(*o.skip_reason)];
    out += " " + std::to_string(o.freed_bytes);
    // Because the target is appended, an exact match such as "success 4" also asserts that the
    // outcome carries no redirect.
    if (o.redirected_to) out += " -> " + *o.redirected_to;
    return out;
}

TEST(DeleteErrorMapping, MapsTheKnownCodesAndWarnsOnOthers) {
    testing::FieldLogCapture log;
    const struct {
        // Wide enough for an HRESULT, which carries the Win32 code in its low 16 bits: 0x80070020
        // gives 0x20 = 32 and must map just as plain 32 does.
        uint32_t code;
        const char* expected;
    } cases[] = {
        {2, "not_found/already_deleted 0"}, {3, "not_found/already_deleted 0"},
        {5, "skipped/permission_denied 0"}, {32, "skipped/file_in_use 0"},
        {33, "skipped/file_in_use 0"},      {145, "skipped/file_in_use 0"},
        {206, "skipped/path_too_long 0"},   {0x80070020, "skipped/file_in_use 0"},
        {1117, "failed/unknown 0"},         {0x12345, "failed/unknown 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(map_win32_delete_error(c.code)), c.expected) << c.code;
    EXPECT_TRUE(map_win32_delete_error(32).in_use);
    // 145 is Windows' "directory not empty". It shares the file_in_use reason with 32, so only
    // this flag tells a held file from a folder that still has content.
    EXPECT_FALSE(map_win32_delete_error(145).in_use);
    auto warned = log.with_message("文件删除遇到未知错误");
    // Ten codes were mapped in the table, and only its last two are unknown; a count of two
    // therefore also proves that the known codes do not log this warning. It is an ASSERT because
    // the next lines index into the result.
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].fields["error_code"], "1117");
    EXPECT_EQ(warned[1].fields["error_code"], "9029");  // the low 16 bits of 0x12345
}

TEST(DeleteFileEntry, DeletesOrTellsWhyNot) {
    ScratchMachine m;
    make_file(m.path("t\\a.bin"), "12345");
    make_file(m.path("t\\full\\x.txt"), "x");
    ASSERT_TRUE(platform::create_directories(m.path("t\\empty")).ok());
    make_file(m.path("t\\ro.txt"), "ro");
    // 0x1 is the read-only attribute, which makes Windows refuse the deletion until it is cleared.
    testing::set_attribute_bits(m.path("t\\ro.txt"), 0x1);
    make_file(m.path("t\\busy.txt"), "busy");

    EXPECT_EQ(describe(delete_file_entry(m.path("t\\a.bin"))), "success 5");
    EXPECT_FALSE(platform::exists(m.path("t\\a.bin")));
    // Relies on the deletion just above: a repeated delete reports the entry as already gone
    // rather than failing.
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\a.bin"))), "not_found/already_deleted 0");
    // Here the parent folder is missing too, which Windows tells apart as code 3 instead of 2;
    // both end in the same outcome.
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\gone\\a.bin"))), "not_found/already_deleted 0");
    // The single-entry primitive does not recurse: a folder with content is skipped and its file
    // stays, while the empty folder below is removed and counts 0 bytes.
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\full"))), "skipped/file_in_use 0");
    EXPECT_TRUE(platform::exists(m.path("t\\full\\x.txt")));
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\empty"))), "success 0");
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\ro.txt"))), "skipped/permission_denied 0");
    EXPECT_TRUE(platform::exists(m.path("t\\ro.txt")));
    {
        // The file is held only within this scope, so the handle is closed again before the
        // remaining steps.
        testing::HeldOpen held(m.path("t\\busy.txt"));
        DeleteOutcome busy = delete_file_entry(m.path("t\\busy.txt"));
        EXPECT_EQ(describe(busy), "skipped/file_in_use 0");
        EXPECT_TRUE(busy.in_use);
    }
    // The name alone is 304 characters, above the 255 that NTFS allows for one component, so it
    // fails however long the whole path may be.
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\" + std::string(300, 'n') + ".txt"))),
              "skipped/path_too_long 0");

    // Attributes cleared through the open entry let the deletion through.
    EXPECT_EQ(describe(delete_file_entry(m.path("t\\ro.txt"), true)), "success 2");
}

TEST(DeleteFileEntry, RefusesAnEntryThatIsALink) {
    ScratchMachine m;
    make_file(m.path("victim\\keep.txt"), "keep");
    ASSERT_TRUE(platform::create_directories(m.path("t")).ok());
    // The first link doubles as the probe for whether links can be made here. Once it succeeds, a
    // failure of the second is a real error and is asserted.
    if (!testing::make_link(m.path("t\\file-link"), m.path("victim\\keep.txt")))
        GTEST_SKIP() << "this lane cannot make links";
    ASSERT_TRUE(testing::make_link(m.path("t\\dir-link"), m.path("victim")));
    const std::string before = snapshot_of(m.path("victim"));

    for (const char* name : {"t\\file-link", "t\\dir-link"}) {
        DeleteOutcome refused = delete_file_entry(m.path(name));
        // Fields are compared one by one because describe() would append the link's target, which
        // depends on where the scratch machine lies.
        EXPECT_EQ(refused.result, CleanResult::Skipped) << name;
        EXPECT_EQ(refused.skip_reason, SkipReason::SystemProtected) << name;
        EXPECT_TRUE(refused.redirected()) << name;
    }
    EXPECT_EQ(snapshot_of(m.path("victim")), before);
    // The refusal must leave the link itself in place, not just the files behind it.
    EXPECT_TRUE(is_reparse_point(m.path("t\\dir-link")));
    EXPECT_FALSE(is_reparse_point(m.path("victim")));
}

TEST(RemoveDirTree, GoneAllInUseAndMixed) {
    ScratchMachine m;
    EXPECT_EQ(describe(remove_dir_tree(m.path("gone"))), "not_found/already_deleted 0");

    make_file(m.path("locked\\a.txt"), "aaa");
    make_file(m.path("locked\\sub\\b.txt"), "bb");
    {
        testing::HeldOpen a(m.path("locked\\a.txt"));
        testing::HeldOpen b(m.path("locked\\sub\\b.txt"));
        // With both files held nothing can be freed, so the whole tree reports a skip rather than
        // a success of 0 bytes.
        EXPECT_EQ(describe(remove_dir_tree(m.path("locked"))), "skipped/file_in_use 0");
    }
    EXPECT_TRUE(platform::exists(m.path("locked\\sub\\b.txt")));

    make_file(m.path("mixed\\keep.txt"), "kept");
    make_file(m.path("mixed\\one.txt"), "1");
    make_file(m.path("mixed\\deep\\er\\two.txt"), "22");
    make_file(m.path("mixed\\hidden.txt"), "333");
    // Read-only plus hidden. Tree removal clears such attributes by itself, whereas
    // delete_file_entry does so only when its second argument is true.
    testing::set_attribute_bits(m.path("mixed\\hidden.txt"), 0x1 | 0x2);
    {
        testing::HeldOpen held(m.path("mixed\\keep.txt"));
        // One file left behind does not spoil the result: 1 + 2 + 3 = 6 bytes from one.txt,
        // two.txt and hidden.txt, without the 4 of keep.txt.
        EXPECT_EQ(describe(remove_dir_tree(m.path("mixed"))), "success 6");
    }
    EXPECT_TRUE(platform::exists(m.path("mixed\\keep.txt")));
    // Subfolders that have been emptied go as well, even though the root must stay for keep.txt.
    EXPECT_FALSE(platform::exists(m.path("mixed\\deep")));

    make_file(m.path("whole\\a\\b\\c.txt"), "c");
    EXPECT_EQ(describe(remove_dir_tree(m.path("whole"))), "success 1");
    EXPECT_FALSE(platform::exists(m.path("whole")));
}

TEST(RemoveDirTree, NeverEntersOrFollowsLinks) {
    ScratchMachine m;
    make_file(m.path("victim\\precious.txt"), "precious");
    make_file(m.path("victim\\sub\\more.txt"), "more");
    make_file(m.path("tree\\junk.txt"), "junk");
    if (!testing::make_link(m.path("tree\\into-victim"), m.path("victim")))
        GTEST_SKIP() << "this lane cannot make links";
    ASSERT_TRUE(testing::make_link(m.path("tree\\file-link.txt"), m.path("victim\\precious.txt")));
    ASSERT_TRUE(testing::make_link(m.path("root-link"), m.path("victim")));
    const std::string before = snapshot_of(m.path("victim"));

    // A link inside: not entered, the rest goes.
    EXPECT_EQ(describe(remove_dir_tree(m.path("tree"))), "success 4");
    // The 4 bytes counted above are those of junk.txt alone; neither link adds the size of what it
    // leads to.
    EXPECT_FALSE(platform::exists(m.path("tree\\junk.txt")));
    EXPECT_EQ(snapshot_of(m.path("victim")), before);

    // A link as the root is refused whole.
    DeleteOutcome refused = remove_dir_tree(m.path("root-link"));
    EXPECT_EQ(refused.skip_reason, SkipReason::SystemProtected) << describe(refused);
    EXPECT_TRUE(refused.redirected());
    EXPECT_EQ(snapshot_of(m.path("victim")), before);

    // A root reached through a linked folder higher up still cleans (a redirected profile folder).
    make_file(m.path("victim\\cache\\c1.tmp"), "c1");
    // Only the last component decides whether the root counts as a link. "cache" is a real folder,
    // so its 2 bytes go although root-link on the way is a link.
    EXPECT_EQ(describe(remove_dir_tree(m.path("root-link\\cache"))), "success 2");
    EXPECT_FALSE(platform::exists(m.path("victim\\cache")));
    // The earlier snapshot no longer applies, since victim\cache was added and removed on purpose,
    // so the neighbouring file is checked directly.
    EXPECT_TRUE(platform::exists(m.path("victim\\precious.txt")));
}

TEST(RemoveDirTree, ASubfolderSwappedForALinkAfterListingIsNotFollowed) {
    ScratchMachine m;
    make_file(m.path("victim\\precious.txt"), "precious");
    make_file(m.path("tree\\sub\\junk.txt"), "junk");
    make_file(m.path("tree\\top.txt"), "top");
    // This link lies outside the tree and serves only to find out whether links can be made,
    // before the swap inside the hook depends on it.
    if (!testing::make_link(m.path("probe"), m.path("victim"))) GTEST_SKIP() << "this lane cannot make links";
    const std::string before = snapshot_of(m.path("victim"));

    bool swapped = false;
    // The hook runs once a folder has been listed. Swapping when "tree" is reported means the walk
    // already knows "sub" as an ordinary folder and must notice the change when it gets there. The
    // flag stops a second swap.
    set_walk_listed_hook_for_tests([&](const std::string& folder) {
        if (!swapped && folder == m.path("tree"))
            swapped = testing::swap_for_link(m.path("tree\\sub"), m.path("victim"));
    });
    testing::FieldLogCapture log;
    DeleteOutcome out = remove_dir_tree(m.path("tree"));
    // The hook captures locals of this test by reference, so it is removed before the ASSERT below
    // can return early and leave it dangling for later tests.
    set_walk_listed_hook_for_tests(nullptr);

    ASSERT_TRUE(swapped);
    EXPECT_EQ(snapshot_of(m.path("victim")), before);
    // Only the 3 bytes of top.txt count; neither junk.txt nor anything behind the new link does.
    EXPECT_EQ(describe(out), "success 3");
    EXPECT_FALSE(log.with_message("删除前复核发现路径指向其他位置，拒绝删除").empty());
}

// A hard link in a removed tree to a file elsewhere: its attributes are never cleared, a
// read-only one stays with its bytes, and a plain one loses only the name, freeing nothing.
TEST(RemoveDirTree, AHardLinkToAFileOutsideKeepsItsAttributesAndCountsNoBytes) {
    ScratchMachine m;
    make_file(m.path("system\\kernel.bin"), "kernel");
    make_file(m.path("system\\plain.bin"), "plain!");
    make_file(m.path("tree\\junk.txt"), "junk");
    make_file(m.path("tree\\inner.txt"), "inner");
    // Attributes belong to the file, not to a name, so the link made next is read-only too, and
    // clearing the bit through it would change the file in "system".
    testing::set_attribute_bits(m.path("system\\kernel.bin"), 0x1);
    if (!testing::make_hard_link(m.path("tree\\kernel.bin"), m.path("system\\kernel.bin")))
        GTEST_SKIP() << "this lane cannot make hard links";
    ASSERT_TRUE(testing::make_hard_link(m.path("tree\\plain.bin"), m.path("system\\plain.bin")));
    // Both names of a read-only file inside the tree: cleared and removed.
    ASSERT_TRUE(testing::make_hard_link(m.path("tree\\inner-2.txt"), m.path("tree\\inner.txt")));
    testing::set_attribute_bits(m.path("tree\\inner.txt"), 0x1);
    const std::string before = snapshot_of(m.path("system"));

    DeleteOutcome out = remove_dir_tree(m.path("tree"));
    EXPECT_EQ(out.result, CleanResult::Success) << describe(out);
    EXPECT_EQ(snapshot_of(m.path("system")), before);
    ASSERT_TRUE(platform::exists(m.path("tree\\kernel.bin")));
    // If the attributes cannot be read, value_or(0) makes the check fail instead of passing by
    // accident.
    EXPECT_TRUE(file_attributes(m.path("system\\kernel.bin")).value_or(0) & 0x1);
    EXPECT_FALSE(platform::exists(m.path("tree\\plain.bin")));
    EXPECT_FALSE(platform::exists(m.path("tree\\junk.txt")));
    // junk.txt's 4 bytes; plain.bin kept its other name. inner.txt's two names: the stand-in
    // cannot list names, so there the read-only file stays.
    const bool inner_gone = !platform::exists(m.path("tree\\inner.txt"));
    // When both inner names go, their shared 5 bytes are counted once: 4 + 5 = 9, not 14.
    EXPECT_EQ(out.freed_bytes, inner_gone ? 4u + 5u : 4u);

    // Even when asked to clear attributes, the single-entry primitive refuses while the file has
    // another name outside.
    EXPECT_EQ(describe(delete_file_entry(m.path("tree\\kernel.bin"), true)), "skipped/permission_denied 0");
    EXPECT_EQ(snapshot_of(m.path("system")), before);
}

TEST(RestartDeletion, RegistersThePlainPathOnce) {
    ScratchMachine m;
    // The pending operations are kept in the machine-wide part of the registry, which takes
    // elevation to write.
    testing::make_elevated();
    make_file(m.path("busy\\a.txt"), "a");
    // The list may already hold entries, so the checks below are relative to this size. They also
    // show that the two rejected calls registered nothing.
    auto before = platform::pending_restart_operations();
    ASSERT_TRUE(before.ok()) << before.error().full_text();

    auto missing = utils::schedule_delete_on_reboot(m.path("busy\\none.txt"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "路径不存在，无法登记重启删除: " + m.path("busy\\none.txt"));
    auto dotted = utils::schedule_delete_on_reboot(m.path("busy\\..\\busy\\a.txt"));
    ASSERT_FALSE(dotted.ok());
    EXPECT_EQ(dotted.error().message(), "路径格式不安全: " + m.path("busy\\..\\busy\\a.txt"));

    std::string slashed = m.path("busy/a.txt");
    testing::FieldLogCapture log;
    ASSERT_TRUE(utils::schedule_delete_on_reboot(slashed).ok());
    auto after = platform::pending_restart_operations();
    ASSERT_TRUE(after.ok());
    // Each operation takes two strings, a source and a destination; an empty destination means
    // delete at restart.
    ASSERT_EQ(after->size(), before->size() + 2);
    EXPECT_EQ((*after)[before->size()], "\\??\\" + m.path("busy\\a.txt"));
    EXPECT_EQ((*after)[before->size() + 1], "");
    auto info = log.with_message("已登记重启后删除（PendingFileRenameOperations）");
    ASSERT_EQ(info.size(), 1u);
    // The log keeps the path as the caller gave it, while the registered one has its slash turned
    // into a backslash.
    EXPECT_EQ(info[0].fields["path"], slashed);
}

TEST(ProcessCheck, FindsAProcessByItsNameInAnyCase) {
    ScratchMachine m;
    // Started in mixed case and looked up in lower case below. The match covers the whole file
    // name, so "weixin" without its extension finds nothing.
    testing::RunningProcess weixin("WeiXin.exe");
    ASSERT_TRUE(weixin.started());
    EXPECT_TRUE(utils::is_process_running("weixin.exe"));
    EXPECT_FALSE(utils::is_process_running("wechat.exe"));
    EXPECT_FALSE(utils::is_process_running("weixin"));
}

}  // namespace
}  // namespace velmora::engine
