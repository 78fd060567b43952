// The session log's line format, colours, and the lossy writer queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "platform/environment.h"
#include "services/log_writer.h"
#include "support/raw_env.h"

namespace velmora::services::crash_reporter {
namespace {

// 2025-03-07T06:05:09.123456Z
platform::SystemTimePoint sample_time() {
    return platform::SystemTimePoint(std::chrono::microseconds(1741327509123456LL));
}

std::string strip_ansi(const std::string& s) {
    return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(LogLine, HasTheDocumentedLayout) {
    struct Case {
        log::Level level;
        uint32_t thread;
        std::initializer_list<log::Field> fields;
        const char* expected;
    };
    const Case cases[] = {
        {log::Level::Info,
         1,
         {{"log_dir", "C:\\Users\\张三\\logs"}, {"level", "INFO"}},
         "2025-03-07T06:05:09.123456Z  INFO ThreadId(01) velmora::services::crash_reporter: 277: "
         "日志系统初始化完成 "
         "log_dir=C:\\Users\\张三\\logs level=INFO"},
        {log::Level::Warn,
         7,
         {},
         "2025-03-07T06:05:09.123456Z  WARN ThreadId(07) velmora::services::crash_reporter: "
         "277: 日志系统初始化完成"},
        {log::Level::Error,
         123,
         {{"n", 42}, {"text", "a\nb"}},
         "2025-03-07T06:05:09.123456Z ERROR ThreadId(123) velmora::services::crash_reporter: 277: "
         "日志系统初始化完成 "
         "n=42 text=a\\x0ab"},
    };
    for (const auto& c : cases) {
        log::Event e{c.level, "velmora::services::crash_reporter", 277, "日志系统初始化完成", c.fields};
        EXPECT_EQ(format_log_line(e, sample_time(), c.thread, false), c.expected);
        std::string coloured = format_log_line(e, sample_time(), c.thread, true);
        EXPECT_NE(coloured.find("\x1b["), std::string::npos);
        EXPECT_EQ(strip_ansi(coloured), c.expected);
    }
}

// Text from outside (a registry name, a file name, an error text) can hold anything Windows
// allows in a name. Whether it stands in the message or in a field, the record stays one line,
// nothing in it reads as a line break or turns the line's direction, and what was escaped can be
// read back from the escape.
TEST(LogLine, OutsideTextStaysOnOneLineEscaped) {
    const std::string forged = "2025-03-07T06:05:09.123456Z ERROR ThreadId(01) velmora::x: 1: 伪造";
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"a\n" + forged, "a\\x0a" + forged},
        {"a\r" + forged, "a\\x0d" + forged},
        {"a\x1b[2J\x1b]0;title\x07"
         "b",
         "a\\x1b[2J\\x1b]0;title\\x07b"},
        {"a\u0085" + forged, "a\\u{85}" + forged},
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"invoice_\u202Etxt.exe", "invoice_\\u{202e}txt.exe"},
        {"\u200E\u200F\u202A\u202D\u2066\u2069\u061C",
         "\\u{200e}\\u{200f}\\u{202a}\\u{202d}\\u{2066}\\u{2069}\\u{61c}"},
        {"a\tb\x7f\x01", "a\\x09b\\x7f\\x01"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"bad \xff\xc3 end", "bad \\xff\\xc3 end"},  // not UTF-8: the bytes, escaped
        {"C:\\Users\\张三\\a\u00a0b \u200d é",
         "C:\\Users\\张三\\a\u00a0b \u200d é"},  // ordinary text as it is
    };
    const std::string prefix = "2025-03-07T06:05:09.123456Z  WARN ThreadId(02) velmora::commands::apps: 9: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        log::Event in_message{log::Level::Warn, "velmora::commands::apps", 9, c.text, {}};
        log::Event in_field{log::Level::Warn, "velmora::commands::apps", 9, "卸载", {{"name", c.text}}};
        for (bool colour : {false, true}) {
            std::string message_line = strip_ansi(format_log_line(in_message, sample_time(), 2, colour));
            std::string field_line = strip_ansi(format_log_line(in_field, sample_time(), 2, colour));
            EXPECT_EQ(message_line, prefix + c.escaped);
            EXPECT_EQ(field_line, prefix + "卸载 name=" + c.escaped);
        }
    }
}

TEST(LogLine, TheMainThreadIsNumberOneAndOthersDiffer) {
    uint32_t mine = current_thread_number();
    EXPECT_EQ(mine, 1u);  // the test runner's main thread
    EXPECT_EQ(current_thread_number(), mine);
    std::atomic<uint32_t> other{0};
    std::thread([&] { other = current_thread_number(); }).join();
    EXPECT_NE(other.load(), mine);
    EXPECT_GT(other.load(), 1u);
}

TEST(LogLine, NoColorTurnsColoursOffOnlyWhenNotEmpty) {
    struct Case {
        const char* value;  // nullptr: unset; kNotUnicode: a value that is not valid Unicode
        bool colour;
    };
    static const char kNotUnicode[] = "(not Unicode)";
    for (const Case& c : {Case{nullptr, true}, Case{"1", false}, Case{"", true}, Case{kNotUnicode, true}}) {
        if (c.value == kNotUnicode)
            velmora::testing::set_env_not_unicode("NO_COLOR");
        else if (c.value)
            ASSERT_TRUE(platform::set_env_var("NO_COLOR", c.value).ok());
        else
            ASSERT_TRUE(platform::unset_env_var("NO_COLOR").ok());
        EXPECT_EQ(console_colour_enabled(), c.colour) << (c.value ? c.value : "(unset)");
    }
    (void)platform::unset_env_var("NO_COLOR");
}

// A file whose writes wait until the test lets them go.
class GatedFile : public platform::AppendFile {
public:
    Status write(std::string_view bytes) override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        content += bytes;
        return {};
    }
    Status flush() override { return {}; }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::string content;
};

TEST(LogWriter, DropsNewLinesWhenFullAndWritesTheRest) {
    auto owned = std::make_unique<GatedFile>();
    GatedFile* file = owned.get();
    auto writer = LogWriter::start(std::move(owned), 3);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->push("first\n"));
    {
        std::unique_lock lock(file->mutex);
        file->changed.wait(lock, [&] { return file->entered; });  // the worker holds "first"
    }
    EXPECT_TRUE((*writer)->push("a\n"));
    EXPECT_TRUE((*writer)->push("b\n"));
    EXPECT_TRUE((*writer)->push("c\n"));
    EXPECT_FALSE((*writer)->push("new-1\n"));
    EXPECT_FALSE((*writer)->push("new-2\n"));
    EXPECT_EQ((*writer)->dropped(), 2u);
    {
        std::lock_guard lock(file->mutex);
        file->open = true;
    }
    file->changed.notify_all();
    (*writer)->shutdown();
    EXPECT_EQ(file->content, "first\na\nb\nc\n");
    EXPECT_FALSE((*writer)->push("late\n"));
}

}  // namespace
}  // namespace velmora::services::crash_reporter
