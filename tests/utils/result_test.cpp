#include "utils/result.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Error, ContextChainsOutermostFirst) {
    Error e = Error("permission denied").with_context("无法创建日志目录: C:\\x").with_context("初始化日志系统失败");
    EXPECT_EQ(e.message(), "初始化日志系统失败");
    EXPECT_EQ(e.full_text(), "初始化日志系统失败: 无法创建日志目录: C:\\x: permission denied");
    EXPECT_EQ(e.causes().size(), 2u);
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 3;
    Result<int> bad = Error("nope");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "nope");
    EXPECT_EQ(bad.value_or(7), 7);
    Status s = Error("x");
    EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace velmora
