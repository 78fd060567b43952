#include <gtest/gtest.h>

#include <string>

#include "commands/disk_wizard.h"
#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/event_recorder.h"

namespace velmora::commands {
namespace {

using testing::CannedBehaviour;
using testing::install_canned_tool;

class RunCommandCapture : public ::testing::Test {
protected:
    testing::ToolMachine machine;
};

TEST_F(RunCommandCapture, DecodesGbkOutputAndPassesArguments) {
    CannedBehaviour b;
    // "操作成功完成。" in GBK, with the CRLF Windows prints.
    b.out = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xcd\xea\xb3\xc9\xa1\xa3\r\n";
    auto tool = install_canned_tool("vssadmin.exe", b);
    ASSERT_TRUE(tool) << tool.error().full_text();

    const std::vector<std::string> args = {"list", "shadowstorage", "/for=C:\\", "a b", "x\"y", "尾\\"};
    auto r = run_command_capture("vssadmin", args, 30);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->output, "操作成功完成。\r\n");
    auto recorded = testing::canned_tool_args(*tool);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, "list\nshadowstorage\n/for=C:\\\na b\nx\"y\n尾\\\n");

    // The largest time-out is no time-out at all, not an instant one.
    auto unlimited = run_command_capture("vssadmin", {}, UINT64_MAX);
    ASSERT_TRUE(unlimited) << unlimited.error().full_text();
    EXPECT_EQ(unlimited->output, "操作成功完成。\r\n");
}

struct StreamCase {
    const char* name;
    std::string out;
    std::string err;
    int exit_code;
    bool success;
    std::string expected;
};

TEST_F(RunCommandCapture, CombinesStreamsAndReportsExitCode) {
    const StreamCase cases[] = {
        {"stderr appended after a line feed", "out\r\n", "\xb4\xed\xce\xf3\r\n", 0, true,
         "out\r\n\n错误\r\n"},
        {"blank stderr is left out", "out", " \r\n\t", 0, true, "out"},
        {"only stderr", "", "err", 0, true, "\nerr"},
        {"non-zero exit is no failure", "x", "", 3, false, "x"},
        {"utf-16 with a byte-order mark", std::string("\xff\xfe\x2d\x4e\x87\x65", 6), "", 0, true, "中文"},
    };
    for (const auto& c : cases) {
        CannedBehaviour b;
        b.out = c.out;
        b.err = c.err;
        b.exit_code = c.exit_code;
        ASSERT_TRUE(install_canned_tool("powercfg.exe", b));
        auto r = run_command_capture("powercfg", {"/a"}, 30);
        ASSERT_TRUE(r) << c.name << ": " << r.error().full_text();
        EXPECT_EQ(r->success, c.success) << c.name;
        EXPECT_EQ(r->output, c.expected) << c.name;
    }
}

TEST_F(RunCommandCapture, LargeOutputIsReadWhole) {
    CannedBehaviour b;
    for (int i = 0; i < 40000; ++i) b.out += "line " + std::to_string(i) + "\r\n";
    b.err = std::string(200000, 'e');
    // (Not under the name DISM.exe: Wine runs its own built-in DISM whatever file is there.)
    ASSERT_TRUE(install_canned_tool("cleanmgr.exe", b));
    auto dir = platform::system_directory();
    ASSERT_TRUE(dir);
    auto r = run_command_capture(*dir + "\\CleanMgr.EXE", {"/sagerun:1"}, 60);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->output, b.out + "\n" + b.err);
}

TEST_F(RunCommandCapture, TimeOutEndsTheWholeTree) {
    CannedBehaviour b;
    b.out = "partial";
    b.sleep_ms = 60000;
    b.child_sleep_ms = 60000;
    auto tool = install_canned_tool("cleanmgr.exe", b);
    ASSERT_TRUE(tool);
    testing::LogRecorder log;
    auto r = run_command_capture("cleanmgr.exe", {"/sagerun:1"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "命令 cleanmgr.exe 执行超时（超过 1 秒），已中止");
    EXPECT_TRUE(
        log.contains(log::Level::Error, "[run_command_capture] 命令 cleanmgr.exe 超时（1s），已终止"));
    const long child = testing::canned_tool_child_pid(*tool);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testing::wait_process_gone(child, std::chrono::seconds(20)));
}

TEST_F(RunCommandCapture, ChildLeftHoldingThePipesDoesNotHoldTheRunner) {
    CannedBehaviour b;
    b.out = "done\r\n";
    b.child_sleep_ms = 60000;
    auto tool = install_canned_tool("vssadmin.exe", b);
    ASSERT_TRUE(tool);
    auto r = run_command_capture("vssadmin", {}, 60);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->output, "done\r\n");
    const long child = testing::canned_tool_child_pid(*tool);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testing::wait_process_gone(child, std::chrono::seconds(20)));
}

TEST_F(RunCommandCapture, OutputPastSixteenMebibytesEndsTheToolAndFailsTheRun) {
    for (const auto& c : testing::output_floods()) {
        SCOPED_TRACE(c.name);
        auto tool = install_canned_tool("vssadmin.exe", c.behaviour);
        ASSERT_TRUE(tool);
        testing::LogRecorder log;
        auto r = run_command_capture("vssadmin", {"list", "shadowstorage"}, 600);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "命令 vssadmin 输出超过 16 MiB，已终止");
        EXPECT_TRUE(log.contains(log::Level::Warn, "vssadmin 输出超过 16 MiB，已终止"));
        if (c.forever)
            EXPECT_TRUE(
                testing::wait_process_gone(testing::canned_tool_child_pid(*tool), std::chrono::seconds(20)));
    }
}

TEST_F(RunCommandCapture, StartFailures) {
    auto missing = run_command_capture("velmora-no-such-tool", {}, 5);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("无法启动命令 velmora-no-such-tool: "))
        << missing.error().message();

    // A bare name never leaves the system folder.
    ASSERT_TRUE(install_canned_tool("vssadmin.exe", {}));
    auto relative = run_command_capture("..\\System32\\vssadmin", {}, 5);
    ASSERT_FALSE(relative);
    EXPECT_TRUE(relative.error().message().starts_with("无法启动命令 ..\\System32\\vssadmin: "));
}

TEST(OutputExcerpt, CutsAtFiveHundredCharacters) {
    const std::string exact(500, 'a');
    EXPECT_EQ(make_output_excerpt("  \r\n" + exact + "\r\n"), exact);
    std::string wide;
    for (int i = 0; i < 501; ++i) wide += "中";
    std::string expected;
    for (int i = 0; i < 500; ++i) expected += "中";
    EXPECT_EQ(make_output_excerpt(wide), expected + "…（输出已截断）");
    EXPECT_EQ(make_output_excerpt(" \n"), "");
}

}  // namespace
}  // namespace velmora::commands
