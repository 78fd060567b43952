// Windows-only start-up case: an argument with an unpaired surrogate.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"
#include "support/scratch_machine.h"
#include "support/subprocess.h"

namespace velmora::app {
namespace {

DWORD run_with_command_line(const std::wstring& exe, std::wstring line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
        return 0xFFFFFFFF;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

TEST(StartupWin32, AnArgumentWithAnUnpairedSurrogateIsFatalBeforeAnythingElse) {
    velmora::testing::ScratchMachine m;
    std::string local = m.path("Local");
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local).ok());
    std::wstring exe = platform::win32::utf8_to_wide(velmora::testing::product_exe()).value();
    std::wstring quoted = L"\"" + exe + L"\"";
    EXPECT_EQ(run_with_command_line(exe, quoted + L" ok bad\xD800 --activate-usn"), 101u);
    EXPECT_FALSE(platform::exists(local));
    // After the switch the walk has stopped: the bad argument is never looked at.
    DWORD activation = run_with_command_line(exe, quoted + L" --activate-usn bad\xD800");
    EXPECT_TRUE(activation == 0 || activation == 1) << activation;
    EXPECT_FALSE(platform::exists(local));
}

}  // namespace
}  // namespace velmora::app
