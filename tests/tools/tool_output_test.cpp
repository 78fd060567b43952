// Reading what DISM and vssadmin print: the transcripts in tests/fixtures/tools, as bytes,
// through the console decoder the program uses.
#include <gtest/gtest.h>

#include "engine/scan/dism_output.h"
#include "support/canned_tool.h"
#include "utils/gbk.h"
#include "utils/size_text.h"
#include "utils/vss_output.h"

namespace velmora {
namespace {

std::string decoded_fixture(const char* name) {
    auto bytes = testing::tool_fixture(name);
    EXPECT_TRUE(bytes) << name;
    return bytes ? utils::decode_console_output(*bytes) : std::string();
}

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

TEST(SizeText, OneLineToMegabytes) {
    struct Case {
        const char* line;
        std::optional<uint64_t> mb;
    };
    const Case cases[] = {
        {"   Used Shadow Copy Storage space: 1.5 GB (4%)", 1536},
        {"   Maximum Shadow Copy Storage space: UNBOUNDED (100%)", std::nullopt},  // percentage passed over
        {"   已用卷影副本存储空间: 1,5 GB (1%)", 1536},                            // decimal comma
        {"Used: 1,024 MB", 1024},                                                  // thousands comma
        {"Used: 15,681 GB", 15681ull * 1024},  // ambiguous: read as thousands
        {"Used: 512 KB", 1},                   // 0.5 rounds up
        {"Used: 511 KB", 0},
        {"Used: 0 bytes (0%)", 0},
        {"Used: 2 TB", 2ull * 1024 * 1024},
        {"Used: 4096 mb", 4096},
        {"Used: 1.2.3 GB then 7 MB", 7},  // a run that is no number is passed over
        {"no figures here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(utils::parse_size_text(c.line), c.mb) << c.line;
    EXPECT_EQ(utils::parse_size_bytes("15.681 GB (39%)"), 16837345542ull);  // half up to the byte
    EXPECT_EQ(utils::parse_size_bytes("99999999999 TB"), UINT64_MAX);       // saturates
}

TEST(DismOutput, ReclaimableFromTheTranscripts) {
    struct Case {
        const char* fixture;
        std::optional<uint64_t> bytes;  // none: the output cannot say whether to offer it
    };
    const Case cases[] = {
        // 3.32 GB + 315.46 MB, each rounded to the byte.
        {"dism-analyze-en.txt", 3564822856ull + 330783785ull},
        // 2.63 GB + "0 bytes".
        {"dism-analyze-zh.txt", 2823940997ull},
        // Labels and the Yes/No line unreadable: the 4th and 5th of the five size lines (845.77 MB
        // + 15.40 MB), offered because one package is reclaimable.
        {"dism-analyze-ru.txt", 886854124ull + 16148070ull},
        // Cleanup not recommended.
        {"dism-analyze-en-not-recommended.txt", 0},
        {"dism-analyze-zh-not-recommended.txt", 0},
        {"dism-analyze-ru-not-recommended.txt", 0},
        {"dism-analyze-ru-no-package-line.txt", std::nullopt},
        {"dism-no-sizes.txt", 0},
        {"dism-error-740.txt", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::parse_dism_reclaimable(decoded_fixture(c.fixture)), c.bytes) << c.fixture;
}

TEST(DismOutput, PositionCountsOnlyWithExactlyFiveSizeLines) {
    const std::string four = "A : 1 GB\nB : 2 GB\nC : 3 GB\nD : 4 GB\n";
    const std::string advised = "R : Yes\n";
    EXPECT_EQ(engine::parse_dism_reclaimable(four + advised), 0u);
    EXPECT_EQ(engine::parse_dism_reclaimable(four + "E : 5 GB\n" + advised), 9 * GiB);
    EXPECT_EQ(engine::parse_dism_reclaimable(four + "E : 5 GB\nF : 6 GB\n" + advised), 0u);
}

TEST(DismOutput, WhetherToOfferInAnUnreadableLanguage) {
    // Five sizes with labels the decoder cannot read, then what follows them.
    const std::string sizes = "a : 8 GB\nb : 7 GB\nc : 5 GB\nd : 1 GB\ne : 1 GB\n";
    const std::string date = "x : 2021-03-29 10:37:33\n";
    struct Case {
        const char* name;
        std::string after;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"packages left", date + "n : 3\nr : ??\n", 2 * GiB},
        {"no package left", date + "n : 0\nr : ??\n", 0},
        {"the first bare number decides", date + "n : 0\nm : 4\n", 0},
        {"Yes decides over the count", "n : 0\nr : Yes\n", 2 * GiB},
        {"No decides over the count", "n : 3\nr : 否\n", 0},
        {"a count with more than one colon is none", "n : 1:2\nr : ??\n", std::nullopt},
        {"no count at all", date + "r : ??\n", std::nullopt},
        {"nothing after the sizes", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::parse_dism_reclaimable(sizes + c.after), c.bytes) << c.name;
    // A count before the size lines is some other number.
    EXPECT_EQ(engine::parse_dism_reclaimable("n : 3\n" + sizes), std::nullopt);
}

TEST(VssOutput, CountsShadowCopiesInEitherLanguage) {
    struct Case {
        const char* fixture;
        uint64_t copies;
    };
    const Case cases[] = {
        {"vss-none-en.txt", 0},
        {"vss-shadows-en-1.txt", 1},
        {"vss-shadows-en-3.txt", 3},
        {"vss-shadows-zh-1-guessed.txt", 1},
        {"vss-shadows-zh-3-guessed.txt", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::count_shadow_copies(decoded_fixture(c.fixture)), c.copies) << c.fixture;
}

TEST(VssOutput, StorageFiguresByLabelOrPosition) {
    struct Case {
        const char* name;
        std::string listing;
        std::optional<uint64_t> used_mb;
        std::optional<uint64_t> limit_mb;
    };
    const std::string vol = "(C:)\\\\?\\Volume{3d8e6a2c-5f1b-4c7e-9a40-1b2c3d4e5f60}\\";
    const Case cases[] = {
        {"english", decoded_fixture("vss-shadowstorage-en.txt"), 16057 /* 15.681 GB */, std::nullopt},
        {"chinese as Windows prints it", decoded_fixture("vss-shadowstorage-zh.txt"), 20685, 39014},
        {"nothing stored", decoded_fixture("vss-none-en.txt"), std::nullopt, std::nullopt},
        {"older chinese spelling",
         "   已使用的卷影复制存储空间: 6.12 GB (2%)\n   最大卷影复制存储空间: 12.8 GB (5%)\n", 6267, 13107},
        {"unknown language: by position",
         "Association\n   Volume: " + vol + "\n   Storage: " + vol +
             "\n   Utilise : 2,5 GB (3%)\n   Alloue : 3 GB (4%)\n   Maximum : 10 GB (12%)\n\nOther : 99 GB\n",
         2560, 10240},
        {"unknown language, unbounded",
         "   Volume: " + vol + "\n   Storage: " + vol + "\n   U : 1 GB\n   A : 2 GB\n   M : ?? (100%)\n",
         1024, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto figures = utils::read_shadow_storage(c.listing, utils::parse_size_text);
        EXPECT_EQ(figures.used, c.used_mb) << c.name;
        EXPECT_EQ(figures.limit, c.limit_mb) << c.name;
    }
}

}  // namespace
}  // namespace velmora
