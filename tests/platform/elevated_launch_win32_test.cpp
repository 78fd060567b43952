// Starting the program again for work that needs administrator rights, from a process that has
// them already (as under Wine): the executable is started by its path, so a command registered
// for the shell's "runas" or "open" verb of executables does not run in its place.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/elevated_launch.h"
#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

// A verb's command (the default value of HKLM\Software\Classes\exefile\shell\<verb>\command) set
// for the test's length; the value it had is put back.
class VerbCommand {
public:
    VerbCommand(const std::wstring& verb, const std::wstring& command)
        : key_(L"Software\\Classes\\exefile\\shell\\" + verb + L"\\command") {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            nullptr, &handle_, nullptr) != ERROR_SUCCESS) {
            handle_ = nullptr;
            return;
        }
        wchar_t old[1024];
        DWORD size = sizeof(old) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(handle_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            old[size / sizeof(wchar_t)] = L'\0';
            old_ = old;
        }
        set_ = set(command);
    }
    ~VerbCommand() {
        if (!handle_) return;
        if (old_)
            (void)set(*old_);
        else
            RegDeleteValueW(handle_, nullptr);
        RegCloseKey(handle_);
    }
    bool ok() const { return handle_ && set_; }

private:
    bool set(const std::wstring& value) {
        return RegSetValueExW(handle_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

    std::wstring key_;
    HKEY handle_ = nullptr;
    std::optional<std::wstring> old_;
    bool set_ = false;
};

std::optional<uint32_t> wait_for_exit(ElevatedChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto code = child.try_exit_code();
        if (!code) return std::nullopt;
        if (code->has_value()) return **code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(ElevatedLaunch, AnElevatedProcessStartsTheProgramByItsPathNotThroughAVerb) {
    auto elevated = is_elevated();
    ASSERT_TRUE(elevated.ok()) << elevated.error().full_text();
    ASSERT_TRUE(*elevated) << "the test needs an elevated process (Wine's processes are)";

    auto system = system_directory();
    ASSERT_TRUE(system.ok()) << system.error().full_text();
    const std::string cmd = *system + "\\cmd.exe";
    const std::string marker =
        ::testing::TempDir() + "velmora-verb-marker-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(marker.c_str());
    auto wide_cmd = win32::utf8_to_wide(cmd);
    auto wide_marker = win32::utf8_to_wide(marker);
    ASSERT_TRUE(wide_cmd.ok() && wide_marker.ok());
    // Either verb, if looked up, runs a command that leaves the marker and exits with 0.
    const std::wstring planted = L"\"" + *wide_cmd + L"\" /d /c echo ran>\"" + *wide_marker + L"\"";
    VerbCommand runas(L"runas", planted);
    VerbCommand open(L"open", planted);
    ASSERT_TRUE(runas.ok() && open.ok());

    auto child = launch_elevated(cmd, "/d /c exit 7");
    ASSERT_TRUE(child.ok()) << child.error().full_text();
    EXPECT_EQ(wait_for_exit(**child), std::optional<uint32_t>(7u));
    EXPECT_EQ(GetFileAttributesA(marker.c_str()), INVALID_FILE_ATTRIBUTES) << marker;
    DeleteFileA(marker.c_str());
}

TEST(ElevatedLaunch, AMissingProgramIsAnError) {
    auto system = system_directory();
    ASSERT_TRUE(system.ok()) << system.error().full_text();
    auto child = launch_elevated(*system + "\\velmora-no-such-program.exe", "--activate-usn");
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().code(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace velmora::platform
