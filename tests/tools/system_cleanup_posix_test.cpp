// Disk Clean-up's handler flags when the simulated machine refuses some of the writes.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/system_cleanup.h"
#include "platform/registry.h"
#include "support/canned_tool.h"
#include "support/registry_fixture.h"

namespace velmora::commands {
namespace {

constexpr const char* kCaches = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";

TEST(SystemCleanupPosix, RefusedWritesKeepDiskCleanupFromRunning) {
    struct Case {
        const char* name;
        std::vector<std::string> denied;
        std::string message;
    };
    const Case cases[] = {
        {"the Downloads handler cannot be left out",
         {std::string(kCaches) + "\\DownloadsFolder"},
         "磁盘清理初始化失败：无法将清理类别 DownloadsFolder 的 StateFlags0001 设为 "
         "0（为免清空用户文件，未启动磁盘清理）"},
        {"no handler could be marked",
         {std::string(kCaches) + "\\Active Setup Temp Folders", std::string(kCaches) + "\\Temporary Files",
          std::string(kCaches) + "\\Thumbnail Cache"},
         "磁盘清理初始化失败：未成功写入任何清理类别（可能权限不足或注册表结构异常）"},
    };
    for (const auto& c : cases) {
        testing::ToolMachine machine;
        testing::RegistryFixture caches(std::string(VELMORA_TEST_FIXTURES) + "/system/volume-caches.reg",
                                        platform::RegistryRoot::LocalMachine, {});
        ASSERT_EQ(caches.error(), "");
        {
            std::ofstream json(machine.host_root() + "/machine.json");
            json << "{\"elevation\": \"elevated\", \"registry_denied\": [";
            for (size_t i = 0; i < c.denied.size(); ++i) {
                std::string escaped;
                for (char ch : c.denied[i]) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
                json << (i ? ", " : "") << "\"" << escaped << "\"";
            }
            json << "]}";
        }
        testing::CannedBehaviour b;
        auto tool = testing::install_canned_tool("cleanmgr.exe", b);
        ASSERT_TRUE(tool);
        CleanupActionOutcomeDto out = execute_cleanup_action("cleanmgr_full");
        EXPECT_FALSE(out.success) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
        EXPECT_TRUE(testing::canned_tool_runs(*tool).empty()) << c.name;
    }
}

}  // namespace
}  // namespace velmora::commands
