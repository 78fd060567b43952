// The Windows lane's text conversion and path preparation.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"

namespace velmora::platform::win32 {
namespace {

TEST(Wide, RoundTripsAndRejectsUnpairedSurrogates) {
    auto wide = utf8_to_wide("C:\\Users\\张三\\😀");
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(*wide, L"C:\\Users\\\u5f20\u4e09\\\U0001F600");
    EXPECT_EQ(wide_to_utf8(*wide).value_or("?"), "C:\\Users\\张三\\😀");

    for (std::wstring bad :
         {std::wstring(L"a\xD800"), std::wstring(L"\xDC00z"), std::wstring(L"\xD800\xD800")}) {
        auto r = wide_to_utf8(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ERROR_NO_UNICODE_TRANSLATION);
    }
    EXPECT_EQ(wide_to_utf8_lossy(L"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_FALSE(utf8_to_wide("bad\xFF").ok());
}

TEST(Wide, PathsGetTheExtendedPrefixAndLexicalCleanUp) {
    struct Case {
        const char* path;
        const wchar_t* expected;  // nullptr: not found
    };
    const Case cases[] = {
        {"C:\\Windows\\Temp", L"\\\\?\\C:\\Windows\\Temp"},
        {"c:/Windows/./Temp/../Temp/", L"\\\\?\\C:\\Windows\\Temp"},
        {"C:", L"\\\\?\\C:\\"},
        {"C:\\", L"\\\\?\\C:\\"},
        {"\\\\?\\D:\\a\\..\\b", L"\\\\?\\D:\\b"},
        {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {"\\\\.\\C:", L"\\\\.\\C:"},
        {"", nullptr},
        {"\\Temp", nullptr},
        {"Temp\\x", nullptr},
        {"C:Temp", nullptr},
        {"C:\\..", nullptr},
    };
    for (const auto& c : cases) {
        auto r = file_api_path(c.path);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << c.path;
            EXPECT_EQ(*r, c.expected) << c.path;
        } else {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(fs_error_kind(r.error()), FsErrorKind::NotFound) << c.path;
        }
    }
}

TEST(Wide, AVariableWithAnUnpairedSurrogateIsNotUnicode) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_BAD_TEXT", L"a\xD800"));
    auto r = env_var("velmora_bad_text");
    ::SetEnvironmentVariableW(L"VELMORA_BAD_TEXT", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), kEnvNotUnicodeCode);
    EXPECT_EQ(r.error().message(), kEnvNotUnicode);
}

}  // namespace
}  // namespace velmora::platform::win32
