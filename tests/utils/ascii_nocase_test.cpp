// Comparing names the way Windows matches ASCII letters: only A-Z fold, nothing else does.
#include <gtest/gtest.h>

#include <string_view>

#include "utils/unicode_lower.h"

namespace velmora::utils {
namespace {

TEST(EqualAsciiNocase, FoldsAsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Windows", "wINDOWS", true},
        {"", "", true},
        {"C:\\Temp", "c:\\temp", true},
        {"Temp", "Temp ", false},         // lengths differ
        {"[", "{", false},                // 'Z'+1 and 'z'+1 are not letters
        {"@", "`", false},                // 'A'-1 and 'a'-1 are not letters
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, not folded
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_ascii_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equal_ascii_nocase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace velmora::utils
