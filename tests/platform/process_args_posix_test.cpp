#include <gtest/gtest.h>

#include "platform/process_args.h"

namespace velmora::platform {
namespace {

TEST(ProcessArgumentsPosix, UndecodableArgumentsAreMarked) {
    char a0[] = "velmora", a1[] = "--x", a2[] = "bad\xFF", a3[] = "张三";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    auto args = raw_process_arguments(4, argv);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1].text.value_or("?"), "--x");
    EXPECT_FALSE(args[2].text.has_value());
    EXPECT_EQ(args[2].lossy, "bad\xEF\xBF\xBD");
    EXPECT_EQ(args[3].text.value_or("?"), "张三");
    auto all = process_arguments(4, argv);
    ASSERT_FALSE(all.ok());
    EXPECT_NE(all.error().message().find("bad\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace velmora::platform
