#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/environment.h"

namespace velmora::platform {
namespace {

TEST(EnvironmentPosix, ExactSpellingWinsAndBadBytesAreNotUnicode) {
    ::setenv("VELMORA_SPELLING", "upper", 1);
    ::setenv("velmora_spelling", "lower", 1);
    EXPECT_EQ(env_var("velmora_spelling").value_or("?"), "lower");
    EXPECT_EQ(env_var("VELMORA_SPELLING").value_or("?"), "upper");
    ::unsetenv("VELMORA_SPELLING");
    ::unsetenv("velmora_spelling");

    ::setenv("VELMORA_BAD_BYTES", "a\xff", 1);
    auto r = env_var("velmora_bad_bytes");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), kEnvNotUnicodeCode);
    EXPECT_EQ(r.error().message(), kEnvNotUnicode);
    ::unsetenv("VELMORA_BAD_BYTES");
}

}  // namespace
}  // namespace velmora::platform
