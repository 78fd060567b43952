// Process entry and start-up, partly through the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/app_context.h"
#include "app/run.h"
#include "app/shell_entry.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/scoped_env.h"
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

// A configuration that cannot be built ends start-up with one line on standard error and 101.
TEST(ShellStart, AFailedConfigurationBuildIsOneLineOnStandardError) {
    static const unsigned char kNoBytes[1] = {0};
    static const EmbeddedAsset kPage[] = {{"/index.html", kNoBytes, 0, 0}};
    static const EmbeddedAsset kNoPage[] = {{"/icon.png", kNoBytes, 0, 0}};
    struct Case {
        Result<AppContext> (*build)();
        const char* line;
    };
    const Case cases[] = {
        {[] { return build_app_context_from(kPage, ""); }, "生成应用上下文失败: 缺少页面脚本的哈希\n"},
        {[] { return build_app_context_from(kNoPage, "hash"); },
         "生成应用上下文失败: 内嵌资源中没有 /index.html\n"},
    };
    for (const auto& c : cases) {
        bool window_ran = false;
        static bool* ran = nullptr;
        ran = &window_ran;
        install_shell_platform({c.build, [](const AppContext&, platform::CallHandler) {
                                    *ran = true;
                                    return Result<int>(0);
                                }});
        ::testing::internal::CaptureStderr();
        int code = run_shell(StartupContext{});
        std::string err = ::testing::internal::GetCapturedStderr();
        install_shell_platform({});
        EXPECT_EQ(code, 101) << c.line;
        EXPECT_EQ(err, c.line);
        EXPECT_FALSE(window_ran);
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

// What the executable does after start-up step 3 (the shell and its window) is not looked at
// here: without a display or window host the shell may stop the process, with its own report.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = machine_.path("Users\\张三\\AppData\\Local");
        ASSERT_TRUE(platform::create_directories(local_).ok());
        env_.set("USERPROFILE", machine_.path("Users\\张三"));
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_).ok());
        for (const char* name : {"NO_COLOR", "DISPLAY", "WAYLAND_DISPLAY"})
            (void)platform::unset_env_var(name);
    }
    void TearDown() override { (void)platform::unset_env_var("NO_COLOR"); }

    // Start-up got as far as logging: one session log in the log folder, starting with the
    // initialisation line, and nothing in the app-data folder outside the log folder.
    void expect_logging_started(const ProcessOutcome& run) {
        auto files = files_below(local_ + "\\Velmora");
        std::vector<std::string> sessions;
        for (const auto& f : files) {
            EXPECT_EQ(f.rfind("logs\\", 0), 0u) << f;
            if (f.rfind("logs\\session_", 0) == 0) sessions.push_back(f);
        }
        ASSERT_EQ(sessions.size(), 1u) << run.err;
        EXPECT_EQ(sessions[0].size(), std::string("logs\\session_2025-03-07_14-05-09").size()) << sessions[0];
        std::string text = platform::read_file(local_ + "\\Velmora\\" + sessions[0]).value_or("");
        EXPECT_NE(text.find(" INFO ThreadId(01) velmora::services::crash_reporter: "), std::string::npos)
            << text;
        EXPECT_NE(text.find(": 日志系统初始化完成 log_dir=" + local_ + "\\Velmora\\logs level=INFO\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(run.out.find("日志系统初始化完成"), std::string::npos) << run.out;
    }

    ScratchMachine machine_;
    velmora::testing::ScopedEnv env_;
    std::string local_;
};

TEST_F(Startup, AChineseProfilePathGetsTheLogFolderAndOneSessionLog) {
    ProcessOutcome run = run_program(product_exe(), {});
    expect_logging_started(run);
    EXPECT_NE(run.out.find("\x1b["), std::string::npos);  // colours, NO_COLOR being unset
}

TEST_F(Startup, NoColorOneTakesTheColoursOffTheConsoleCopy) {
    ASSERT_TRUE(platform::set_env_var("NO_COLOR", "1").ok());
    ProcessOutcome run = run_program(product_exe(), {});
    expect_logging_started(run);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

TEST_F(Startup, FailuresBeforeLoggingEndWith101BeforeAnyFileExists) {
    velmora::testing::make_file(machine_.path("Users\\张三\\not-a-folder"));
    struct Case {
        std::optional<std::string> local_app_data;  // nullopt: unset
        std::string error;
    };
    // Outside the user's own places (no profile, no data drive): never the app-data folder.
    const std::string elsewhere = "C:\\velmora-elsewhere\\AppData\\Local";
    const Case cases[] = {
        {std::nullopt, "环境变量 LOCALAPPDATA 未设置: environment variable not found"},
        {machine_.path("Users\\张三\\not-a-folder"), "初始化日志系统失败: 无法创建日志目录: "},
        {elsewhere, "环境变量 LOCALAPPDATA 不在当前用户目录内，无法确定应用数据目录: " + elsewhere},
    };
    for (const auto& c : cases) {
        if (c.local_app_data)
            ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", *c.local_app_data).ok());
        else
            ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA").ok());
        auto before = files_below(machine_.root());
        ProcessOutcome run = run_program(product_exe(), {});
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_).ok());
        EXPECT_EQ(run.exit_code, 101) << c.error;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(files_below(machine_.root()), before) << c.error;
        EXPECT_FALSE(platform::exists("C:\\velmora-elsewhere")) << c.error;
    }
}

TEST_F(Startup, TheActivationSwitchSetsUpNoLogging) {
    ProcessOutcome run = run_program(product_exe(), {"first", "--activate-usn", "--ignored"});
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code;  // the activation's result
    EXPECT_FALSE(platform::exists(local_ + "\\Velmora"));
    EXPECT_EQ(run.out, "");

    ProcessOutcome near_miss = run_program(product_exe(), {"--activate-usn=1"});
    expect_logging_started(near_miss);
}

}  // namespace
}  // namespace velmora::app
