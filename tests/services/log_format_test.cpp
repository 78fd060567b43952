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
         "n=42 text=a\\nb"},
    };
    for (const auto& c : cases) {
        log::Event e{c.level, "velmora::services::crash_reporter", 277, "日志系统初始化完成", c.fields};
        EXPECT_EQ(format_log_line(e, sample_time(), c.thread, false), c.expected);
        std::string coloured = format_log_line(e, sample_time(), c.thread, true);
        EXPECT_NE(coloured.find("\x1b["), std::string::npos);
        EXPECT_EQ(strip_ansi(coloured), c.expected);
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
