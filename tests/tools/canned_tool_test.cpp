// The stand-in tool that the tool tests and the harness tests run in place of Windows' own:
// cases chosen by the arguments, the file action, the record of every run, and what a started
// tool gets from start_captured (standard input, priority).
#include "support/canned_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/disk_wizard.h"
#include "platform/file_system.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velmora::testing {
namespace {

// Makes this process's standard input a pipe that stays open and empty for the object's life:
// a child that inherited it would wait on it for ever.
class OpenEmptyStdin {
public:
#ifdef _WIN32
    OpenEmptyStdin() {
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        CreatePipe(&read_, &write_, nullptr, 0);
        SetStdHandle(STD_INPUT_HANDLE, read_);
    }
    ~OpenEmptyStdin() {
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(read_);
        CloseHandle(write_);
    }

private:
    HANDLE saved_ = nullptr, read_ = nullptr, write_ = nullptr;
#else
    OpenEmptyStdin() {
        saved_ = ::dup(0);
        if (::pipe(fds_) == 0) ::dup2(fds_[0], 0);
    }
    ~OpenEmptyStdin() {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

private:
    int saved_ = -1;
    int fds_[2] = {-1, -1};
#endif
};

class CannedTool : public ::testing::Test {
protected:
    ToolMachine machine;
};

Result<std::string> run_to_end(const std::string& program, const std::vector<std::string>& args,
                               const platform::CaptureOptions& options = {}) {
    auto child = platform::start_captured(program, args, options);
    if (!child) return child.error();
    for (int i = 0; i < 300; ++i) {
        auto exited = (*child)->try_wait();
        if (!exited) return exited.error();
        if (exited->has_value()) {
            auto bytes = (*child)->collect_output(std::chrono::seconds(5));
            if (!bytes) return bytes.error();
            return bytes->out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Error("tool did not end");
}

TEST_F(CannedTool, CasesChosenByArgumentsWithTheFileAction) {
    auto hiberfil = tool_fixture("powercfg-h-off.txt");
    ASSERT_TRUE(hiberfil) << hiberfil.error().full_text();
    ASSERT_TRUE(platform::write_file("C:\\hiberfil.sys", std::string(4096, 'h')));

    CannedBehaviour b;
    b.out = "default\r\n";
    b.exit_code = 1;
    b.cases = {
        {"/h off", *hiberfil, "", 0, 0, 0, {{"delete", "C:\\HIBERFIL.SYS"}}},
        {"/a*", "states\r\n", "", 3, 0, 0, {}},
    };
    auto tool = install_canned_tool("powercfg.exe", b);
    ASSERT_TRUE(tool) << tool.error().full_text();

    struct Case {
        std::vector<std::string> args;
        bool success;
        std::string output;
    };
    const Case cases[] = {
        {{"/A"}, false, "states\r\n"},  // letters without regard to case; "*" matches nothing too
        {{"/a", "extra"}, false, "states\r\n"},
        {{"/h", "on"}, false, "default\r\n"},  // no case: the default behaviour
        {{"/h", "off"}, true, ""},
    };
    for (const auto& c : cases) {
        auto r = commands::run_command_capture("powercfg", c.args, 30);
        ASSERT_TRUE(r) << r.error().full_text();
        EXPECT_EQ(r->success, c.success) << c.args[0];
        EXPECT_EQ(r->output, c.output) << c.args[0];
    }
    EXPECT_FALSE(platform::exists("C:\\hiberfil.sys"));

    const std::vector<std::vector<std::string>> runs = {{"/A"}, {"/a", "extra"}, {"/h", "on"}, {"/h", "off"}};
    EXPECT_EQ(canned_tool_runs(*tool), runs);
    EXPECT_EQ(*canned_tool_args(*tool), "/h\noff\n");
}

TEST_F(CannedTool, StartedToolGetsNullInputAndTheAskedPriority) {
    CannedBehaviour b;
    b.cases = {{"*", "ok", "", 0, 0, 0, {{"record_stdin", ""}, {"record_priority", ""}}}};
    auto tool = install_canned_tool("cleanmgr.exe", b);
    ASSERT_TRUE(tool) << tool.error().full_text();

    OpenEmptyStdin held;
    for (bool lower : {false, true}) {
        platform::CaptureOptions options;
        options.below_normal_priority = lower;
        auto out = run_to_end(*tool, {"x"}, options);
        ASSERT_TRUE(out) << out.error().full_text();
        EXPECT_EQ(*out, "ok");
        // The tool read its standard input to the end at once: the null device, not ours.
        EXPECT_EQ(*platform::read_file(*tool + ".stdin"), "");
        EXPECT_EQ(*platform::read_file(*tool + ".priority"), lower ? "below_normal" : "normal");
    }
}

}  // namespace
}  // namespace velmora::testing
