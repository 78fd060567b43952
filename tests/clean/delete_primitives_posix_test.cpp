// The stand-in's own rules for the clean side: elevation for restart registration, a broken
// process list, links that leave the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clean_test_support.h"
#include "engine/clean/delete_primitives.h"
#include "engine/safety/safety_guard.h"
#include "platform/checked_delete.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "utils/process_check.h"
#include "utils/reboot_delete.h"

namespace velmora::engine {
namespace {

std::string host_root() {
    return ::getenv("VELMORA_SIM_ROOT");
}

void write_machine_json(const std::string& text) {
    std::ofstream(host_root() + "/machine.json") << text;
}

TEST(CleanStandIn, RestartRegistrationNeedsAnElevatedMachine) {
    testing::ScratchMachine m;
    testing::make_file(m.path("a.txt"));
    auto refused = utils::schedule_delete_on_reboot(m.path("a.txt"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "登记重启删除失败（5）: " + m.path("a.txt"));
    EXPECT_FALSE(std::filesystem::exists(host_root() + "/registry/PendingFileRenameOperations.json"));
}

TEST(CleanStandIn, AnUnreadableProcessListAnswersFalseWithAWarning) {
    testing::ScratchMachine m;
    write_machine_json(R"({"processes": "WeiXin.exe"})");
    testing::FieldLogCapture log;
    EXPECT_FALSE(utils::is_process_running("weixin.exe"));
    EXPECT_EQ(log.with_message("创建进程快照失败，进程占用检查按未运行处理").size(), 1u);
}

TEST(CleanStandIn, ALinkOutOfTheMachineHasNoFinalPath) {
    testing::ScratchMachine m;
    const std::string outside = host_root() + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/host.txt") << "host";
    std::filesystem::create_directory_symlink(outside, host_root() + "/C/scratch/out");

    auto final_path = platform::resolve_final_path(m.path("out\\host.txt"));
    ASSERT_FALSE(final_path.ok());
    EXPECT_EQ(final_path.error().code(), 1921);
    testing::EnvOverride env;
    testing::set_user_environment(env);
    EXPECT_EQ(SafetyGuard::create().check_path(m.path("out\\host.txt")).reason,
              "路径经重解析点或短文件名指向受保护位置: " + m.path("out\\host.txt"));
    DeleteOutcome refused = delete_file_entry(m.path("out\\host.txt"));
    EXPECT_TRUE(refused.redirected());
    EXPECT_TRUE(std::filesystem::exists(outside + "/host.txt"));
    std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace velmora::engine
