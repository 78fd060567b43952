// The runner never finds a tool by searching: a look-alike planted in the current folder or
// beside the program is not run (the program usually runs elevated).
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>

#include "commands/disk_wizard.h"
#include "platform/file_system.h"
#include "support/canned_tool.h"

namespace velmora::commands {
namespace {

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

TEST(RunCommandCaptureWin32, PlantedLookAlikeIsNotRun) {
    wchar_t cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    std::string program_dir = narrow(exe);
    program_dir.resize(program_dir.find_last_of('\\'));

    // Both folders are shared with any other run of this program (in another Wine prefix, whose
    // process ids start over): the name is this run's own.
    const std::string name = "velmora-planted-tool-" + std::to_string(std::random_device{}());
    for (const std::string& dir : {narrow(cwd), program_dir}) {
        const std::string planted = dir + "\\" + name + ".exe";
        ASSERT_TRUE(testing::copy_canned_tool_to(planted)) << planted;
        auto r = run_command_capture(name, {}, 10);
        (void)platform::remove_file(planted);
        ASSERT_FALSE(r) << dir;
        EXPECT_TRUE(r.error().message().starts_with("无法启动命令 " + name + ": ")) << r.error().message();
    }
}

}  // namespace
}  // namespace velmora::commands
