// A hardware fault ends the process with a crash report (both lanes, through a death test).
#include <gtest/gtest.h>

#include <memory>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "services/crash_reporter.h"
#include "support/scratch_machine.h"

namespace velmora::app {
namespace {

// The death test's child may run this test's body again from the start (Windows): it finds the
// parent's folder through this variable instead of making its own.
constexpr const char* kDirVariable = "VELMORA_FAULT_TEST_DIR";

void invalid_write() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

TEST(FaultReportDeathTest, AnInvalidMemoryAccessWritesAReportAndEndsWith101) {
    std::unique_ptr<velmora::testing::ScratchMachine> machine;
    std::string dir;
    if (auto inherited = platform::env_var(kDirVariable)) {
        dir = *inherited;
    } else {
        machine = std::make_unique<velmora::testing::ScratchMachine>();
        dir = machine->path("logs");
        ASSERT_TRUE(platform::create_directories(dir).ok());
        ASSERT_TRUE(platform::set_env_var(kDirVariable, dir).ok());
    }
    EXPECT_EXIT(
        {
            services::crash_reporter::install_crash_hook(dir);
            invalid_write();
        },
        ::testing::ExitedWithCode(101), "");
    (void)platform::unset_env_var(kDirVariable);

    std::string report;
    int count = 0;
    for (const auto& e : platform::list_directory(dir).value_or({})) {
        if (e.name.rfind("crash_", 0) == 0) {
            ++count;
            report = platform::read_file(e.path).value_or("");
        }
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(report.rfind("=== Velmora 崩溃报告 ===\n时间: ", 0), 0u) << report;
    EXPECT_NE(report.find("Panic 消息: 硬件异常: "), std::string::npos) << report;
    EXPECT_NE(report.find("位置: 未知位置\n\n=== 堆栈跟踪 ===\n"), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
}

}  // namespace
}  // namespace velmora::app
