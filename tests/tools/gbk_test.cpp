#include "utils/gbk.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/unicode_text.h"

namespace velmora::utils {
namespace {

std::string hex_bytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct DecodeCase {
    const char* name;
    const char* hex;
    const char* expected;
};

// The same bytes decode to the same text on both lanes.
TEST(ConsoleOutputDecoding, DecodesTable) {
    const DecodeCase cases[] = {
        {"empty", "", ""},
        {"ascii with CRLF", "6f6b0d0a", "ok\r\n"},
        {"gbk sentence", "b2d9d7f7b3c9b9a6cdeab3c9a1a3", "操作成功完成。"},
        {"gbk mixed", "b4edcef33a2030783830306630383166", "错误: 0x800f081f"},
        {"gbk ideographic space", "a1a1", "\u3000"},
        {"single byte 0x80 is the euro sign", "80", "€"},
        {"0xff is malformed", "41ff42", "A\uFFFDB"},
        {"lead byte at the end", "41b2", "A\uFFFD"},
        {"lead byte before a non-trail ASCII byte keeps it", "b220", "\uFFFD "},
        {"lead byte before 0xff consumes both", "b2ff41", "\uFFFDA"},
        {"four-byte sequence", "8135f437", "\uE7C7"},
        {"four-byte BMP range", "84318730", "\uFE70"},
        {"four-byte supplementary", "95328236", "\U00020000"},
        {"four-byte with bad third byte rereads", "81304142", "\uFFFD0AB"},
        {"four-byte truncated", "8130", "\uFFFD"},
        {"two-byte moved out of the private use area", "a8bc", "\u1E3F"},
        {"utf-8 bom", "efbbbfe4b8ade69687", "中文"},
        {"utf-8 bom with a broken sequence", "efbbbfe4b841", "\uFFFDA"},
        {"utf-16le bom", "fffe2d4e87650a00", "中文\n"},
        {"utf-16be bom", "feff4e2d6587", "中文"},
        {"utf-16le odd last byte", "fffe410041", "A\uFFFD"},
        {"utf-16le lone surrogate", "fffe00d84100", "\uFFFDA"},
        {"utf-16le surrogate pair", "fffe40d800dc", "\U00020000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_console_output(hex_bytes(c.hex)), c.expected) << c.name;
    }
}

TEST(ConsoleOutputDecoding, EveryTwoByteSequenceDecodesToOneCharacter) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string text = decode_gbk(bytes);
            ASSERT_EQ(count_chars(text), 1u) << lead << " " << trail;
            ASSERT_NE(text, "\uFFFD") << lead << " " << trail;
        }
    }
}

TEST(UnicodeText, TrimsAndCounts) {
    EXPECT_EQ(trim_unicode(" \t\r\n\u3000中文 x\u00A0\n"), "中文 x");
    EXPECT_EQ(trim_unicode(" \n "), "");
    EXPECT_EQ(count_chars("中文ab"), 4u);
    EXPECT_EQ(first_chars("中文ab", 3), "中文a");
    EXPECT_EQ(first_chars("中文", 5), "中文");
    EXPECT_EQ(first_chars("中文", 0), "");
}

}  // namespace
}  // namespace velmora::utils
