// The drive, disk and elevation commands against the real Win32 API (under Wine).
#include <gtest/gtest.h>

#include "commands/system.h"

namespace velmora::commands {
namespace {

TEST(SystemCommandsWin32, SystemDriveIsListedAndReadable) {
    const Json drives = available_drives();
    const Json* c = nullptr;
    for (const Json& d : drives) {
        EXPECT_TRUE(d["drive_type"] == "fixed" || d["drive_type"] == "removable") << d.dump();
        if (d["letter"] == "C:") c = &d;
    }
    ASSERT_NE(c, nullptr) << drives.dump();
    EXPECT_GT((*c)["total_bytes"].get<uint64_t>(), 0u);

    auto info = disk_info("C:\\");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["drive_letter"], "C:\\");
    EXPECT_EQ((*info)["total_bytes"], (*c)["total_bytes"]);

    auto missing = disk_info("B:");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "无法读取磁盘信息，请确认权限");
}

TEST(SystemCommandsWin32, ElevationIsReadFromTheToken) {
    // Wine's processes always run with an elevated token.
    auto r = admin_privileges();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace velmora::commands
