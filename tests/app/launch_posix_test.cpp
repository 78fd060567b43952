// Posix-only start-up cases: raw argument bytes, and std::terminate through a death test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/run.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "services/crash_reporter.h"
#include "support/scratch_machine.h"
#include "support/subprocess.h"

namespace velmora::app {
namespace {

using velmora::testing::ScratchMachine;

TEST(StartupPosix, AnArgumentThatIsNotUnicodeIsFatalBeforeAnythingElse) {
    ScratchMachine m;
    std::string local = m.path("Local");
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local).ok());
    auto run =
        velmora::testing::run_program(velmora::testing::product_exe(), {"ok", "bad\xFF", "--activate-usn"});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.err.find("bad\xEF\xBF\xBD"), std::string::npos) << run.err;
    EXPECT_FALSE(platform::exists(local));

    // After the switch, the walk has stopped: the bad argument is never looked at.
    auto activation =
        velmora::testing::run_program(velmora::testing::product_exe(), {"--activate-usn", "bad\xFF"});
    EXPECT_TRUE(activation.exit_code == 0 || activation.exit_code == 1) << activation.exit_code;
}

std::string only_report(const std::string& dir) {
    std::string text;
    int count = 0;
    for (const auto& e : platform::list_directory(dir).value_or({})) {
        if (e.name.rfind("crash_", 0) == 0) {
            ++count;
            text = platform::read_file(e.path).value_or("");
        }
    }
    return count == 1 ? text : "reports: " + std::to_string(count);
}

using CrashDeathTest = ::testing::Test;

TEST_F(CrashDeathTest, AnExceptionThatEscapesAThreadIsReportedAndEndsWith101) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    ASSERT_TRUE(platform::create_directories(dir).ok());
    EXPECT_EXIT(
        {
            services::crash_reporter::install_crash_hook(dir);
            std::thread([] { throw std::runtime_error("线程里的异常"); }).join();
        },
        ::testing::ExitedWithCode(101), "");
    std::string report = only_report(dir);
    EXPECT_NE(report.find("Panic 消息: 线程里的异常\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace velmora::app
