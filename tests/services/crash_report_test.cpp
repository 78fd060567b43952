// Crash reports and the logging start-up.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "services/crash_reporter.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"
#include "utils/fatal.h"
#include "utils/log.h"

namespace velmora::services::crash_reporter {
namespace {

using velmora::testing::LogRecorder;
using velmora::testing::ScratchMachine;

static constexpr std::string_view kLogTarget = "velmora::tests::crash_report";

std::vector<platform::DirEntry> entries_starting(const std::string& dir, std::string_view prefix) {
    std::vector<platform::DirEntry> out;
    for (auto& e : platform::list_directory(dir).value_or({})) {
        if (e.name.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Puts the process back as it was: no sink, the default fatal hook.
struct ResetLogging {
    ~ResetLogging() {
        log::uninstall_sink_for_tests();
        set_fatal_hook(nullptr);
    }
};

TEST(CrashReport, TextAndFileNameHaveTheDocumentedForm) {
    platform::CalendarTime t;
    t.year = 2025, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5, t.second = 9, t.microsecond = 417901;
    EXPECT_EQ(crash_report_file_name(t), "crash_2025-03-07_14-05-09.log");
    EXPECT_EQ(crash_report_text(t, "索引越界", "src/engine/x.cpp:10:5", "   0: f [0x1]\n   1: g [0x2]"),
              "=== Velmora 崩溃报告 ===\n"
              "时间: 2025-03-07 14:05:09.417\n"
              "版本: 1.1.0\n"
              "Panic 消息: 索引越界\n"
              "位置: src/engine/x.cpp:10:5\n"
              "\n"
              "=== 堆栈跟踪 ===\n"
              "   0: f [0x1]\n"
              "   1: g [0x2]\n");
}

TEST(CrashReport, AFatalErrorWritesAReportAndAnErrorLine) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    ASSERT_TRUE(platform::create_directories(dir).ok());
    ResetLogging reset;
    LogRecorder log;
    install_crash_hook(dir);

    int line = 0;
    bool finished = run_guarded([&] {
        line = __LINE__ + 1;
        fatal("扫描失败: 第 " + std::to_string(3) + " 项");
    });
    EXPECT_FALSE(finished);

    auto reports = entries_starting(dir, "crash_");
    ASSERT_EQ(reports.size(), 1u);
    std::string text = platform::read_file(reports[0].path).value_or("");
    auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "=== Velmora 崩溃报告 ===");
    EXPECT_EQ(lines[2], "版本: 1.1.0");
    EXPECT_EQ(lines[3], "Panic 消息: 扫描失败: 第 3 项");
    EXPECT_EQ(lines[4].rfind("位置: tests/services/crash_report_test.cpp:" + std::to_string(line) + ":", 0),
              0u)
        << lines[4];
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "=== 堆栈跟踪 ===");
    EXPECT_FALSE(lines[7].empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");

    // The file name and the time line come from one reading of the clock.
    std::string stamp = reports[0].name.substr(6, 19);  // 2025-03-07_14-05-09
    std::string shown = lines[1].substr(std::string("时间: ").size(), 19);
    for (char& c : stamp) {
        if (c == '_') c = ' ';
    }
    EXPECT_EQ(stamp.substr(0, 11), shown.substr(0, 11));
    std::string clock = stamp.substr(11);
    for (char& c : clock) {
        if (c == '-') c = ':';
    }
    EXPECT_EQ(clock, shown.substr(11));

    auto errors = log.lines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
    EXPECT_EQ(errors[0].message.rfind("应用程序发生 panic:\n", 0), 0u);
    EXPECT_NE(errors[0].message.find("panic.message=扫描失败: 第 3 项"), std::string::npos);
    EXPECT_NE(errors[0].message.find("panic.location=tests/services/crash_report_test.cpp:"),
              std::string::npos);
}

TEST(CrashReport, PayloadsWithoutTextAndWithoutLocation) {
    struct Case {
        std::function<void()> body;
        const char* message_line;
    };
    const Case cases[] = {
        {[] { throw 42; }, "Panic 消息: 未知 panic 原因"},
        {[] { throw std::runtime_error("坏的输入"); }, "Panic 消息: 坏的输入"},
    };
    for (const auto& c : cases) {
        ScratchMachine m;
        std::string dir = m.path("logs");
        ASSERT_TRUE(platform::create_directories(dir).ok());
        ResetLogging reset;
        install_crash_hook(dir);
        EXPECT_FALSE(run_guarded(c.body));
        auto reports = entries_starting(dir, "crash_");
        ASSERT_EQ(reports.size(), 1u);
        auto lines = lines_of(platform::read_file(reports[0].path).value_or(""));
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], c.message_line);
        EXPECT_EQ(lines[4], "位置: 未知位置");
    }
}

TEST(CrashReport, ARemovedLogFolderGivesOneLineOnStandardError) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    ResetLogging reset;
    ::testing::internal::CaptureStderr();
    crash_panic_hook(dir, FatalInfo{std::string("boom"), std::nullopt});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("无法写入崩溃日志 " + dir + "\\crash_", 0), 0u) << err;
    EXPECT_NE(err.find("(os error "), std::string::npos) << err;
    EXPECT_FALSE(platform::exists(dir));
}

TEST(CrashReport, SimultaneousReportsNeverMixTheirContent) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    ASSERT_TRUE(platform::create_directories(dir).ok());
    ResetLogging reset;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            std::string message = "线程 " + std::to_string(i) + " " + std::string(2000, 'a' + i);
            crash_panic_hook(dir, FatalInfo{message, std::nullopt});
        });
    }
    for (auto& t : threads) t.join();
    auto reports = entries_starting(dir, "crash_");
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports) {
        std::string text = platform::read_file(r.path).value_or("");
        auto lines = lines_of(text);
        ASSERT_GE(lines.size(), 8u);
        size_t first = text.find("=== Velmora 崩溃报告 ===");
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(text.find("=== Velmora 崩溃报告 ===", first + 1), std::string::npos) << "one report only";
        // The message is one thread's whole message.
        ASSERT_EQ(lines[3].rfind("Panic 消息: 线程 ", 0), 0u);
        char letter = lines[3].back();
        EXPECT_EQ(lines[3].substr(lines[3].size() - 2000), std::string(2000, letter));
    }
}

TEST(InitLogging, WritesTheSessionLogWithoutDebugLinesOrColours) {
    ScratchMachine m;
    std::string dir = m.path("Users\\张三\\AppData\\Local\\Velmora\\logs");
    ResetLogging reset;
    ASSERT_TRUE(platform::set_env_var("NO_COLOR", "1").ok());
    ::testing::internal::CaptureStdout();
    {
        auto guard = init_logging(dir);
        ASSERT_TRUE(guard.ok()) << guard.error().full_text();
        VLOG_DEBUG("调试信息不写入");
        VLOG_INFO("第二行", {"n", 2});
        log::uninstall_sink_for_tests();
    }  // the guard writes what is queued
    std::string out = ::testing::internal::GetCapturedStdout();
    (void)platform::unset_env_var("NO_COLOR");

    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    auto sessions = entries_starting(dir, "session_");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name.size(), std::string("session_2025-03-07_14-05-09").size());
    std::string text = platform::read_file(sessions[0].path).value_or("");
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_NE(lines[0].find(" INFO ThreadId(01) velmora::services::crash_reporter: "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(": 日志系统初始化完成 log_dir=" + dir + " level=INFO"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("velmora::tests::crash_report: "), std::string::npos);
    EXPECT_NE(lines[1].find(": 第二行 n=2"), std::string::npos);
    EXPECT_EQ(text.find("调试信息"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(out, text);  // the console copy has the same lines
}

TEST(InitLogging, AFolderThatCannotBeCreatedIsAnError) {
    ScratchMachine m;
    velmora::testing::make_file(m.path("file"));
    ResetLogging reset;
    auto r = init_logging(m.path("file\\logs"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "无法创建日志目录: " + m.path("file\\logs"));
    EXPECT_FALSE(r.error().causes().empty());
}

TEST(InitLogging, ASecondInstallationIsFatal) {
    ScratchMachine m;
    ResetLogging reset;
    LogRecorder other;  // a sink is installed already
    std::optional<FatalInfo> seen;
    set_fatal_hook([&](const FatalInfo& info) { seen = info; });
    EXPECT_FALSE(run_guarded([&] { (void)init_logging(m.path("logs")); }));
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(seen->message.value_or("").find("已经安装"), std::string::npos);
}

}  // namespace
}  // namespace velmora::services::crash_reporter
