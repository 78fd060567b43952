// Process entry and start-up, partly through the real executable.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/run.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/scratch_machine.h"
#include "support/subprocess.h"

namespace velmora::app {
namespace {

using velmora::testing::ProcessOutcome;
using velmora::testing::product_exe;
using velmora::testing::run_program;
using velmora::testing::ScratchMachine;

std::vector<platform::RawArgument> args_of(std::initializer_list<const char*> texts) {
    std::vector<platform::RawArgument> out;
    for (const char* t : texts) {
        platform::RawArgument a;
        if (t) a.text = t;
        a.lossy = t ? t : "\xEF\xBF\xBD";
        out.push_back(a);
    }
    return out;
}

TEST(LaunchMode, OnlyTheExactSwitchSelectsActivation) {
    struct Case {
        std::initializer_list<const char*> args;  // nullptr: not valid Unicode
        LaunchMode mode;
        size_t argument;
    };
    const Case cases[] = {
        {{"velmora.exe"}, LaunchMode::Normal, 0},
        {{"velmora.exe", "--activate-usn"}, LaunchMode::ActivateUsn, 1},
        {{"velmora.exe", "a", "--activate-usn", "b"}, LaunchMode::ActivateUsn, 2},
        {{"--activate-usn"}, LaunchMode::ActivateUsn, 0},  // the program path counts too
        {{"velmora.exe", "--activate-usn=1"}, LaunchMode::Normal, 0},
        {{"velmora.exe", "--ACTIVATE-USN"}, LaunchMode::Normal, 0},
        {{"velmora.exe", "-activate-usn"}, LaunchMode::Normal, 0},
        {{"velmora.exe", " --activate-usn"}, LaunchMode::Normal, 0},
        {{"velmora.exe", nullptr, "--activate-usn"}, LaunchMode::InvalidArgument, 1},
        {{"velmora.exe", "--activate-usn", nullptr}, LaunchMode::ActivateUsn, 1},  // the walk stopped
    };
    for (const auto& c : cases) {
        LaunchDecision d = select_launch_mode(args_of(c.args));
        EXPECT_EQ(d.mode, c.mode) << *(c.args.begin() + (c.args.size() > 1 ? 1 : 0));
        if (c.mode != LaunchMode::Normal) EXPECT_EQ(d.argument, c.argument);
    }
}

// Every file below `dir`, as paths relative to it.
void collect(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& e : platform::list_directory(dir).value_or({})) {
        std::string rel = prefix.empty() ? e.name : prefix + "\\" + e.name;
        if (e.info.attributes.is_directory)
            collect(e.path, rel, out);
        else
            out.push_back(rel);
    }
}

std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    collect(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = machine_.path("Users\\张三\\AppData\\Local");
        ASSERT_TRUE(platform::create_directories(local_).ok());
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_).ok());
        (void)platform::unset_env_var("NO_COLOR");
    }
    void TearDown() override { (void)platform::unset_env_var("NO_COLOR"); }

    ScratchMachine machine_;
    std::string local_;
};

TEST_F(Startup, AChineseProfilePathGetsTheLogFolderAndOneSessionLog) {
    ProcessOutcome run = run_program(product_exe(), {});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto files = files_below(local_ + "\\Velmora");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("logs\\session_", 0), 0u) << files[0];
    std::string text = platform::read_file(local_ + "\\Velmora\\" + files[0]).value_or("");
    EXPECT_NE(text.find("日志系统初始化完成 log_dir=" + local_ + "\\Velmora\\logs level=INFO"),
              std::string::npos)
        << text;
    EXPECT_NE(run.out.find("日志系统初始化完成"), std::string::npos);
    EXPECT_NE(run.out.find("\x1b["), std::string::npos);  // colours, NO_COLOR being unset
}

TEST_F(Startup, NoColorOneTakesTheColoursOffTheConsoleCopy) {
    ASSERT_TRUE(platform::set_env_var("NO_COLOR", "1").ok());
    ProcessOutcome run = run_program(product_exe(), {});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("日志系统初始化完成"), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

TEST_F(Startup, WithoutLocalAppDataTheProcessEndsBeforeAnyFileExists) {
    ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA").ok());
    auto before = files_below(machine_.root());
    ProcessOutcome run = run_program(product_exe(), {});
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_).ok());
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.err.find("环境变量 LOCALAPPDATA 未设置: environment variable not found"), std::string::npos)
        << run.err;
    EXPECT_EQ(files_below(machine_.root()), before);
    EXPECT_FALSE(platform::exists(local_ + "\\Velmora"));
}

TEST_F(Startup, TheActivationSwitchSetsUpNoLogging) {
    ProcessOutcome run = run_program(product_exe(), {"first", "--activate-usn", "--ignored"});
    EXPECT_EQ(run.exit_code, 1);  // activation is not available
    EXPECT_FALSE(platform::exists(local_ + "\\Velmora"));
    EXPECT_EQ(run.out, "");

    ProcessOutcome near_miss = run_program(product_exe(), {"--activate-usn=1"});
    EXPECT_EQ(near_miss.exit_code, 0) << near_miss.err;
    EXPECT_TRUE(platform::exists(local_ + "\\Velmora\\logs"));
}

}  // namespace
}  // namespace velmora::app
