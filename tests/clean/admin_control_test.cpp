// Whether only administrators can change a path: the ACL rules on synthetic descriptors, and the
// descriptors the platform reads (both lanes: the stand-in's machine.json model, Wine's own).
#include "engine/safety/admin_control.h"

#include <gtest/gtest.h>

#include "platform/accounts.h"
#include "platform/file_security.h"
#include "support/scratch_machine.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

using platform::AllowedAccess;
using platform::FileSecurity;

constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticated = "S-1-5-11";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr uint32_t kWriteData = 0x2;
constexpr uint32_t kAppend = 0x4;
constexpr uint32_t kDeleteChild = 0x40;
constexpr uint32_t kDelete = 0x10000;
constexpr uint32_t kReadExecute = 0x1200a9;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericAll = 0x10000000;

TEST(AdminControl, WhoCountsAsAnAdministrator) {
    EXPECT_TRUE(is_admin_sid("S-1-5-18"));
    EXPECT_TRUE(is_admin_sid(kAdministrators));
    EXPECT_TRUE(is_admin_sid("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"));
    for (const char* other : {kUsers, kAuthenticated, "S-1-1-0", "S-1-3-0", "S-1-5-21-1-2-3-1001", ""})
        EXPECT_FALSE(is_admin_sid(other)) << other;
}

TEST(AdminControl, WhatAnAccessListGivesOthers) {
    struct Case {
        const char* what;
        std::vector<AllowedAccess> allowed;
        bool null_dacl;
        uint32_t asked;
        bool granted;
    } cases[] = {
        {"administrators only",
         {{kAdministrators, 0x1f01ff, false}, {"S-1-5-18", 0x1f01ff, false}},
         false,
         kWriteData | kDelete,
         false},
        {"users may read", {{kUsers, kReadExecute, false}}, false, kWriteData | kAppend | kDelete, false},
        {"users may create folders", {{kAuthenticated, kAppend, false}}, false, kAppend, true},
        {"a create right is no delete right",
         {{kAuthenticated, kAppend, false}},
         false,
         kDelete | kDeleteChild,
         false},
        {"inherit-only entries pass only below",
         {{"S-1-3-0", 0x1f01ff, true}, {kAuthenticated, 0x1301bf, true}},
         false,
         kWriteData | kDelete,
         false},
        {"generic write means writing data", {{kUsers, kGenericWrite, false}}, false, kWriteData, true},
        {"generic write means no deleting", {{kUsers, kGenericWrite, false}}, false, kDelete, false},
        {"generic all means everything", {{kUsers, kGenericAll, false}}, false, kDeleteChild, true},
        {"an entry without a plain SID counts as another account",
         {{"", kDelete, false}},
         false,
         kDelete,
         true},
        {"no access list at all", {}, true, kDelete, true},
    };
    for (const auto& c : cases) {
        FileSecurity security;
        security.owner_sid = kAdministrators;
        security.allowed = c.allowed;
        security.null_dacl = c.null_dacl;
        EXPECT_EQ(grants_others(security, c.asked), c.granted) << c.what;
    }
}

// The descriptor of a real entry as the platform reads it through its handle.
TEST(AdminControl, TheSecurityOfAnOpenedEntry) {
    testing::ScratchMachine machine;
    const std::string folder = machine.path("App");
    testing::make_file(folder + "\\uninst.exe");
    auto file = platform::read_file_security(folder + "\\uninst.exe");
    ASSERT_TRUE(file.ok()) << file.error().full_text();
    EXPECT_EQ(utils::to_lower_ascii(file->final_path), utils::to_lower_ascii(folder + "\\uninst.exe"));
    EXPECT_FALSE(file->is_directory);
    auto dir = platform::read_file_security(folder);
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(dir->is_directory);
    EXPECT_EQ(platform::read_file_security(folder + "\\gone.exe").error().code(), 2);
#ifdef _WIN32
    // Wine: every file is its user's, with full control; nothing there is administrators' alone.
    auto me = platform::current_user_sid();
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(file->owner_sid, *me);
    bool full = false;
    for (const auto& ace : file->allowed)
        full = full || (ace.sid == *me && (ace.mask & 0x1f01ff) == 0x1f01ff);
    EXPECT_TRUE(full);
    EXPECT_FALSE(judge_admin_control(folder + "\\uninst.exe").admin_only);
    EXPECT_FALSE(vanished_under_admin_control(folder + "\\Gone\\App"));
#else
    // The stand-in: administrators' alone unless machine.json says otherwise; a drive root lets
    // users create folders.
    EXPECT_EQ(file->owner_sid, kAdministrators);
    EXPECT_TRUE(judge_admin_control(folder + "\\uninst.exe").admin_only);
    EXPECT_TRUE(vanished_under_admin_control(folder + "\\Gone\\App"));
    EXPECT_FALSE(vanished_under_admin_control("C:\\VelmoraGone\\App"));
    EXPECT_FALSE(judge_admin_control("C:\\VelmoraGone\\App").admin_only);
#endif
}

}  // namespace
}  // namespace velmora::engine
