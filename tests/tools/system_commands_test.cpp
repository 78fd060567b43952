// Parts of the system commands that read nothing of the machine.
#include <gtest/gtest.h>

#include "commands/system.h"
#include "platform/environment.h"
#include "utils/dism_cache_path.h"

namespace velmora {
namespace {

TEST(AppVersion, IsTheCompiledInVersion) {
    EXPECT_EQ(commands::app_version(), "1.1.0");
}

TEST(DismCachePath, FollowsLocalAppData) {
    auto saved = platform::env_var("LOCALAPPDATA");
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", "C:\\Users\\张三\\AppData\\Local"));
    EXPECT_EQ(utils::dism_cache_path(), "C:\\Users\\张三\\AppData\\Local\\Velmora\\dism_cache.json");
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", "C:\\Local\\"));
    EXPECT_EQ(utils::dism_cache_path(), "C:\\Local\\Velmora\\dism_cache.json");
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", ""));
    EXPECT_EQ(utils::dism_cache_path(), std::nullopt);
    ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA"));
    EXPECT_EQ(utils::dism_cache_path(), std::nullopt);
    if (saved) (void)platform::set_env_var("LOCALAPPDATA", *saved);
}

}  // namespace
}  // namespace velmora
