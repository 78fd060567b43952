// UTF-8 checks, argument decoding and calendar arithmetic.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process_args.h"
#include "platform/unicode.h"
#include "utils/winpath.h"

namespace velmora::platform {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"--activate-usn", true},
        {"张三", true},
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xFF", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE5\xBC", false},          // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utils::winpath::utf8_lossy("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(Utf16, StrictFailsWhereReplaceSubstitutes) {
    struct Case {
        std::string utf8;
        std::u16string replaced;  // utf8_to_utf16
        bool well_formed;         // utf8_to_utf16_strict gives the same text
    };
    const Case cases[] = {
        {"", u"", true},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"张\xF0\x9F\x98\x80", u"张\U0001F600", true},
        {"a\xFFz", u"a\uFFFDz", false},
        {"\xE5\xBC", u"\uFFFD\uFFFD", false},  // cut short: one per byte
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.replaced) << c.utf8;
        auto strict = utf8_to_utf16_strict(c.utf8);
        ASSERT_EQ(strict.has_value(), c.well_formed) << c.utf8;
        if (strict) EXPECT_EQ(*strict, c.replaced);
    }

    const std::u16string lone_high = std::u16string(u"a") + char16_t(0xD800) + u"z";
    const std::u16string lone_low = std::u16string(u"a") + char16_t(0xDC00);
    EXPECT_EQ(utf16_to_utf8(lone_high), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf16_to_utf8(lone_low), "a\xEF\xBF\xBD");
    EXPECT_FALSE(utf16_to_utf8_strict(lone_high));
    EXPECT_FALSE(utf16_to_utf8_strict(lone_low));
    EXPECT_EQ(utf16_to_utf8_strict(u"张\U0001F600").value_or("?"), "张\xF0\x9F\x98\x80");

    const uint8_t le[] = {'h', 0, 0x3D, 0xD8, 0x00, 0xDE};
    const uint8_t be[] = {0, 'h', 0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(utf16le_to_utf8(le, 3), "h\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16be_to_utf8(be, 3), "h\xF0\x9F\x98\x80");
}

TEST(Utf8, ReadsOneSequenceOrItsMaximalSubpart) {
    struct Case {
        std::string bytes;
        bool well_formed;
        char32_t code_point;
        size_t length;
    };
    const Case cases[] = {
        {"A", true, U'A', 1},
        {"\xE5\xBC\xA0", true, U'张', 3},
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"\xE5\xBC", false, 0xFFFD, 2},  // cut short after two bytes
        {"\xF0\x9F\x98"
         "A",
         false, 0xFFFD, 3},                  // broken by "A", which is read again
        {"\xE0\x80\x80", false, 0xFFFD, 1},  // overlong: the second byte is out of range
        {"\xC0\xAF", false, 0xFFFD, 1},
        {"\x80", false, 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        Utf8Sequence s = read_utf8(c.bytes, 0);
        EXPECT_EQ(s.well_formed, c.well_formed) << c.bytes;
        if (s.well_formed) EXPECT_EQ(s.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(s.length, c.length) << c.bytes;
    }
}

TEST(Calendar, ConvertsUnixSeconds) {
    struct Case {
        int64_t seconds;
        int offset;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0},
        {1741327509, 0, 2025, 3, 7, 6, 5, 9},
        {1741327509, 8 * 3600, 2025, 3, 7, 14, 5, 9},
        {951782400, 0, 2000, 2, 29, 0, 0, 0},
        {-1, 0, 1969, 12, 31, 23, 59, 59},
    };
    for (const auto& c : cases) {
        CalendarTime t = calendar_from_unix(c.seconds, 123456, c.offset);
        EXPECT_EQ(t.year, c.y) << c.seconds;
        EXPECT_EQ(t.month, c.mo) << c.seconds;
        EXPECT_EQ(t.day, c.d) << c.seconds;
        EXPECT_EQ(t.hour, c.h) << c.seconds;
        EXPECT_EQ(t.minute, c.mi) << c.seconds;
        EXPECT_EQ(t.second, c.s) << c.seconds;
        EXPECT_EQ(t.microsecond, 123456);
    }
}

TEST(Calendar, SplitsTimePointsIntoSecondsAndMicroseconds) {
    using std::chrono::microseconds;
    struct Case {
        int64_t us;
        int64_t seconds;
        int microsecond;
    };
    const Case cases[] = {{0, 0, 0}, {1'500'000, 1, 500'000}, {-1, -1, 999'999}, {-2'000'000, -2, 0}};
    for (const auto& c : cases) {
        UnixTime u = unix_time_of(
            SystemTimePoint(std::chrono::duration_cast<SystemTimePoint::duration>(microseconds(c.us))));
        EXPECT_EQ(u.seconds, c.seconds) << c.us;
        EXPECT_EQ(u.microsecond, c.microsecond) << c.us;
    }
}

TEST(Calendar, LocalTimeIsUtcShiftedByItsOffset) {
    SystemTimePoint t = now();
    CalendarTime utc = to_utc(t);
    CalendarTime local = to_local(t);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    CalendarTime expected = calendar_from_unix(secs, utc.microsecond, local.utc_offset_seconds);
    EXPECT_EQ(local.year, expected.year);
    EXPECT_EQ(local.day, expected.day);
    EXPECT_EQ(local.hour, expected.hour);
    EXPECT_EQ(local.minute, expected.minute);
    EXPECT_EQ(local.second, expected.second);
}

TEST(ProcessArguments, TheProgramPathComesFirst) {
    char program[] = "velmora";
    char* argv[] = {program, nullptr};
    auto args = raw_process_arguments(1, argv);
    ASSERT_FALSE(args.empty());
    ASSERT_TRUE(args[0].text.has_value());
    auto all = process_arguments(1, argv);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), args.size());
}

}  // namespace
}  // namespace velmora::platform
