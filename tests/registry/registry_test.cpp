// The registry facility against one .reg file: the Linux lane reads it as the simulated
// machine's hive, the Windows lane has Wine's reg.exe import it and reads it through the real API.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/registry_fixture.h"
#include "support/scratch_machine.h"

namespace velmora {
namespace {

using platform::open_registry_key;
using platform::RegistryRoot;
using platform::RegistryView;

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "registry" + sep + file;
}

std::vector<uint8_t> utf16le_nul(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::u16string long_text() {
    std::u16string text;
    for (int i = 0; i < 60; ++i) text += u"0123456789";
    return text;
}

class RegistryTest : public ::testing::Test {
protected:
    testing::ScratchMachine machine_;
    testing::RegistryFixture hive_{
        fixture("facility.reg"),
        RegistryRoot::LocalMachine,
        {"HKLM\\SOFTWARE\\VelmoraTest", "HKLM\\SOFTWARE\\WOW6432Node\\VelmoraTest"}};

    void SetUp() override { ASSERT_EQ(hive_.error(), ""); }

    platform::RegistryKey open(std::string_view path, RegistryView view = RegistryView::Default) {
        auto key = open_registry_key(RegistryRoot::LocalMachine, path, view);
        EXPECT_TRUE(key.ok()) << path << ": " << (key.ok() ? 0 : key.error().code);
        return key.ok() ? std::move(*key) : platform::RegistryKey();
    }
};

TEST_F(RegistryTest, ValuesComeBackAsTheirTypeAndRawBytes) {
    struct Case {
        std::string key;
        std::string value;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> wrapped;
    for (uint8_t b = 0; b < 40; ++b) wrapped.push_back(b);
    const std::vector<Case> cases = {
        {"SOFTWARE\\VelmoraTest", "", platform::kRegSz, utf16le_nul(u"default text")},
        {"SOFTWARE\\VelmoraTest", "Text", platform::kRegSz,
         utf16le_nul(u"C:\\Program Files\\App \"quoted\"")},
        {"SOFTWARE\\VelmoraTest", "tEXT", platform::kRegSz,
         utf16le_nul(u"C:\\Program Files\\App \"quoted\"")},
        {"SOFTWARE\\VelmoraTest", "Empty", platform::kRegSz, {0, 0}},
        {"SOFTWARE\\VelmoraTest", "Expand", platform::kRegExpandSz, utf16le_nul(u"%VelmoraTestRoot%\\App")},
        {"SOFTWARE\\VelmoraTest", "Multi", platform::kRegMultiSz,
         utf16le_nul(std::u16string(u"one\0two\0", 8))},
        {"SOFTWARE\\VelmoraTest", "Dword", platform::kRegDword, {0x2a, 0, 0, 0}},
        {"SOFTWARE\\VelmoraTest", "Qword", platform::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"SOFTWARE\\VelmoraTest", "Binary", platform::kRegBinary, {0xde, 0xad, 0xbe, 0xef}},
        {"SOFTWARE\\VelmoraTest", "NoBytes", platform::kRegBinary, {}},
        {"SOFTWARE\\VelmoraTest", "Unpaired", platform::kRegSz, {0x00, 0xd8, 0x41, 0x00, 0x00, 0x00}},
        {"SOFTWARE\\VelmoraTest", "Wrapped", platform::kRegBinary, wrapped},
        {"software\\VELMORATEST\\order\\IMPLIED\\child", "deep", platform::kRegSz, utf16le_nul(u"yes")},
        {"SOFTWARE\\VelmoraTest\\名称", "值", platform::kRegSz, utf16le_nul(u"中文")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.value);
        auto key = open(c.key);
        auto value = key.query_value(c.value, 1024);
        ASSERT_TRUE(value.ok()) << value.error().code;
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerFileNotFound) {
    auto missing_key = open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\VelmoraTest\\NoSuchKey");
    ASSERT_FALSE(missing_key.ok());
    EXPECT_EQ(missing_key.error().code, platform::kRegFileNotFound);

    auto key = open("SOFTWARE\\VelmoraTest");
    auto value = key.query_value("NoSuchValue", 1024);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().code, platform::kRegFileNotFound);
}

TEST_F(RegistryTest, AValueLargerThanTheBufferTellsTheSizeItNeeds) {
    auto key = open("SOFTWARE\\VelmoraTest");
    const auto expected = utf16le_nul(long_text());
    ASSERT_EQ(expected.size(), 1202u);

    auto short_read = key.query_value("Long", 1024);
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error().code, platform::kRegMoreData);
    EXPECT_EQ(short_read.error().size_needed, 1202u);

    auto full = key.query_value("Long", short_read.error().size_needed);
    ASSERT_TRUE(full.ok()) << full.error().code;
    EXPECT_EQ(full->data, expected);
}

TEST_F(RegistryTest, SubkeysComeInTheOrderOfTheirUpperCasedNames) {
    auto key = open("SOFTWARE\\VelmoraTest\\Order");
    std::vector<std::string> names;
    uint32_t index = 0;
    for (;; ++index) {
        auto sub = key.enum_subkey(index, 256);
        if (!sub.ok()) {
            EXPECT_EQ(sub.error().code, platform::kRegNoMoreItems);
            break;
        }
        EXPECT_TRUE(sub->converted);
        names.push_back(sub->name);
    }
    // Without regard to case (byte order would put "Implied" and "Zeta" before "beta").
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma", "Implied", "Zeta"}));
    EXPECT_EQ(key.enum_subkey(index + 1, 256).error().code, platform::kRegNoMoreItems);

    // "Alpha" needs six units with its NUL.
    auto short_name = key.enum_subkey(0, 5);
    ASSERT_FALSE(short_name.ok());
    EXPECT_EQ(short_name.error().code, platform::kRegMoreData);
    auto exact = key.enum_subkey(0, 6);
    ASSERT_TRUE(exact.ok()) << exact.error().code;
    EXPECT_EQ(exact->name, "Alpha");
}

TEST_F(RegistryTest, TheThirtyTwoBitViewReadsTheWow6432NodeHalf) {
    auto only32 = open("SOFTWARE\\VelmoraTest\\Only32", RegistryView::Bits32);
    auto bits = only32.query_value("Bits", 4);
    ASSERT_TRUE(bits.ok()) << bits.error().code;
    EXPECT_EQ(bits->data, (std::vector<uint8_t>{32, 0, 0, 0}));

    for (auto view : {RegistryView::Default, RegistryView::Bits64}) {
        auto other = open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\VelmoraTest\\Only32", view);
        ASSERT_FALSE(other.ok());
        EXPECT_EQ(other.error().code, platform::kRegFileNotFound);
    }
    auto not_in_32 =
        open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\VelmoraTest\\Order", RegistryView::Bits32);
    ASSERT_FALSE(not_in_32.ok());
    EXPECT_EQ(not_in_32.error().code, platform::kRegFileNotFound);
    // The explicit path reads the same key in the default view.
    auto explicit_path = open("SOFTWARE\\WOW6432Node\\VelmoraTest\\Only32");
    EXPECT_TRUE(explicit_path.query_value("Bits", 4).ok());
}

TEST(EnvironmentExpansion, ExpandsSetVariablesAndKeepsTheRest) {
    ASSERT_TRUE(platform::set_env_var("VelmoraTestRoot", "C:\\Root").ok());
    ASSERT_TRUE(platform::set_env_var("VelmoraTestHome", "C:\\Users\\测试").ok());
    ASSERT_TRUE(platform::unset_env_var("VelmoraTestUnset").ok());
    struct Case {
        std::string text;
        std::string expanded;
    };
    const std::vector<Case> cases = {
        {"%VelmoraTestRoot%\\App", "C:\\Root\\App"},
        {"%velmoratestROOT%\\App", "C:\\Root\\App"},
        {"%VelmoraTestHome%\\AppData\\LocalLow", "C:\\Users\\测试\\AppData\\LocalLow"},
        {"%VelmoraTestUnset%\\App", "%VelmoraTestUnset%\\App"},
        {"%VelmoraTestUnset%%VelmoraTestRoot%", "%VelmoraTestUnset%C:\\Root"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"50% of %VelmoraTestRoot%", "50% of %VelmoraTestRoot%"},
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = platform::expand_environment_strings(c.text, 1024);
        ASSERT_TRUE(result.fits(1024));
        EXPECT_EQ(result.text, c.expanded);
    }
}

TEST(EnvironmentExpansion, ABufferTooSmallReportsTheUnitsNeededWithTheNul) {
    ASSERT_TRUE(platform::set_env_var("VelmoraTestRoot", "C:\\Root").ok());
    // "C:\Root\App" is 11 units, 12 with the NUL.
    auto small = platform::expand_environment_strings("%VelmoraTestRoot%\\App", 5);
    EXPECT_EQ(small.units_needed, 12u);
    EXPECT_FALSE(small.fits(5));
    auto exact = platform::expand_environment_strings("%VelmoraTestRoot%\\App", 12);
    ASSERT_TRUE(exact.fits(12));
    EXPECT_EQ(exact.text, "C:\\Root\\App");
}

}  // namespace
}  // namespace velmora
