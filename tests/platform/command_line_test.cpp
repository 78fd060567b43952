// Windows' rules for splitting a parameter text into arguments.
#include <gtest/gtest.h>

#include "platform/exclusive_file.h"

namespace velmora::platform {
namespace {

TEST(SplitWindowsParameters, QuotesBlanksAndBackslashes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V args;
    } cases[] = {
        {"", V{}},
        {"   ", V{}},
        {"/S", V{"/S"}},
        {"/S --x \"a b\"", V{"/S", "--x", "a b"}},
        {"  /X{1234}\t/qn ", V{"/X{1234}", "/qn"}},
        {"C:\\dir\\ \"C:\\a b\\\\\"", V{"C:\\dir\\", "C:\\a b\\"}},
        {"a\\\"b", V{"a\"b"}},
        {"a\\\\\\\"b", V{"a\\\"b"}},
        {"\"a\"\"b\"", V{"a\"b"}},
        {"x\"y z\"w", V{"xy zw"}},
        {"\"open", V{"open"}},
        {"\"\"", V{""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_windows_parameters(c.text), c.args) << c.text;
}

}  // namespace
}  // namespace velmora::platform
