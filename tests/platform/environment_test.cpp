#include "platform/environment.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(Environment, LooksUpNamesWithoutRegardToCase) {
    ASSERT_TRUE(set_env_var("VELMORA_Test_Var", "值 1").ok());
    EXPECT_EQ(env_var("VELMORA_Test_Var").value_or("?"), "值 1");
    EXPECT_EQ(env_var("velmora_test_var").value_or("?"), "值 1");

    ASSERT_TRUE(set_env_var("VELMORA_TEST_VAR", "replaced").ok());  // the same variable
    EXPECT_EQ(env_var("Velmora_Test_Var").value_or("?"), "replaced");

    ASSERT_TRUE(set_env_var("VELMORA_EMPTY_VAR", "").ok());
    auto empty = env_var("VELMORA_EMPTY_VAR");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");

    ASSERT_TRUE(unset_env_var("velmora_TEST_var").ok());
    auto gone = env_var("VELMORA_TEST_VAR");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), kEnvNotPresentCode);
    EXPECT_EQ(gone.error().message(), kEnvNotPresent);
    (void)unset_env_var("VELMORA_EMPTY_VAR");
}

TEST(Environment, BadNamesAreNotPresent) {
    for (const char* name : {"", "A=B"}) {
        auto r = env_var(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().code(), kEnvNotPresentCode);
    }
}

}  // namespace
}  // namespace velmora::platform
