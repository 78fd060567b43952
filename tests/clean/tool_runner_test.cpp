#include "engine/clean/tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/event_recorder.h"

namespace velmora::engine {
namespace {

using testing::CannedBehaviour;
using testing::install_canned_tool;

TEST(LineSplitter, EndsLinesAtLineFeedCrLfAndLoneCarriageReturn) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"line feed", {"a\nb\n"}, {"a\n", "b\n"}},
        {"crlf", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
        {"lone cr redraws", {"10%\r20%\rdone\r\n"}, {"10%\r", "20%\r", "done\r\n"}},
        {"crlf split between pieces", {"a\r", "\nb"}, {"a\r\n", "b"}},
        {"cr at a piece's end, then text", {"a\r", "b\n"}, {"a\r", "b\n"}},
        {"unterminated tail", {"x", "y"}, {"xy"}},
        {"cr as the last byte", {"a\r"}, {"a\r"}},
        {"empty lines", {"\n\r\n\r"}, {"\n", "\r\n", "\r"}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& p : c.pieces) splitter.feed(p, lines);
        splitter.finish(lines);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

class ToolRunner : public ::testing::Test {
protected:
    testing::ToolMachine machine;
};

TEST_F(ToolRunner, ProgressLinesAndWholeOutput) {
    CannedBehaviour b;
    // DISM redraws its bar with a carriage return; the last line ends with CRLF.
    b.out =
        "Deployment Image Servicing and Management tool\r\n"
        "[=====                      10.0%                          ]\r"
        "[==========================100.0%==========================] \r\n"
        "  50% \r\n"
        "The operation completed successfully.\r\n"
        "\xff tail";
    b.exit_code = 3010;
    auto tool = install_canned_tool("cleanmgr.exe", b);
    ASSERT_TRUE(tool) << tool.error().full_text();

    std::vector<std::string> phases;
    auto r = run_command_with_timeout(*tool, {"/Online", "a b"}, 60, std::nullopt,
                                      [&](const std::string& p) { phases.push_back(p); });
    ASSERT_EQ(r.kind, CommandRunResult::Kind::Exited);
    EXPECT_EQ(r.exit_code, 3010);
    EXPECT_EQ(r.output,
              "Deployment Image Servicing and Management tool\r\n"
              "[=====                      10.0%                          ]\r"
              "[==========================100.0%==========================] \r\n"
              "  50% \r\n"
              "The operation completed successfully.\r\n"
              "\xef\xbf\xbd tail");
    const std::vector<std::string> expected = {
        "[=====                      10.0%                          ]",
        "[==========================100.0%==========================]",
        "50%",
    };
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(*testing::canned_tool_args(*tool), "/Online\na b\n");
}

TEST_F(ToolRunner, TimeOutKillsTheToolAndDiscardsItsOutput) {
    CannedBehaviour b;
    b.out = "50%\r\n";
    b.sleep_ms = 60000;
    b.child_sleep_ms = 60000;
    auto tool = install_canned_tool("cleanmgr.exe", b);
    ASSERT_TRUE(tool);
    testing::LogRecorder log;
    auto r = run_command_with_timeout(*tool, {}, 1);
    EXPECT_EQ(r.kind, CommandRunResult::Kind::TimedOut);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(log.contains(log::Level::Warn, "子进程执行超时，强制结束"));
    const long child = testing::canned_tool_child_pid(*tool);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testing::wait_process_gone(child, std::chrono::seconds(20)));
}

TEST_F(ToolRunner, OutputPastSixteenMebibytesEndsTheToolAndFailsTheRun) {
    for (const auto& c : testing::output_floods()) {
        SCOPED_TRACE(c.name);
        auto tool = install_canned_tool("cleanmgr.exe", c.behaviour);
        ASSERT_TRUE(tool);
        testing::LogRecorder log;
        auto r = run_command_with_timeout(*tool, {}, 600);
        EXPECT_TRUE(log.contains(log::Level::Warn, "cleanmgr.exe 输出超过 16 MiB，已终止"));
        EXPECT_EQ(r.kind, CommandRunResult::Kind::OutputTooLarge);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, "");
        if (c.forever)
            EXPECT_TRUE(
                testing::wait_process_gone(testing::canned_tool_child_pid(*tool), std::chrono::seconds(20)));
    }
    // Exactly 16 MiB is kept whole.
    CannedBehaviour b;
    b.out = std::string(1 << 20, 'x');
    b.repeat = 16;
    auto tool = install_canned_tool("cleanmgr.exe", b);
    ASSERT_TRUE(tool);
    auto r = run_command_with_timeout(*tool, {}, 600);
    ASSERT_EQ(r.kind, CommandRunResult::Kind::Exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.size(), 16u << 20);
}

TEST_F(ToolRunner, MissingProgramIsASpawnFailure) {
    auto dir = platform::system_directory();
    ASSERT_TRUE(dir);
    auto r = run_command_with_timeout(*dir + "\\velmora-no-such-tool.exe", {}, 5);
    EXPECT_EQ(r.kind, CommandRunResult::Kind::SpawnFailed);
    EXPECT_FALSE(r.spawn_error.message().empty());
}

}  // namespace
}  // namespace velmora::engine
