// open_folder against the real Win32 API (under Wine, in the test program's own prefix): a
// folder starts the Windows folder's explorer.exe by its full path, and no "explore" verb the
// class registry names is ever run. The explorer.exe this test started is ended by its id.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "commands/system.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/registry_fixture.h"
#include "support/scratch_machine.h"
#include "support/widen_win32.h"

namespace velmora::commands {
namespace {

// The processes this process started whose file is named explorer.exe.
std::vector<DWORD> explorers_started_here() {
    std::vector<DWORD> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0)
            out.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return out;
}

// The command line a process was started with, read from its process parameters (the PEB's
// ProcessParameters->CommandLine, as winternl.h lays them out).
std::wstring command_line_of(HANDLE process) {
    using Query = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return L"";
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        return L"";
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length,
                           nullptr))
        return L"";
    return line;
}

TEST(OpenFolderWin32, AFolderStartsExplorerByItsFullPathNeverAVerb) {
    // An "explore" verb registered machine-wide, which a shell start of the folder would run.
    auto marker = testing::install_canned_tool("velmora-explore-verb.exe", {});
    ASSERT_TRUE(marker) << marker.error().full_text();
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const char* cls : {"Folder", "Directory"}) {
        text +=
            std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\") + cls + "\\shell\\explore\\command]\r\n";
        text += "@=\"" + testing::reg_quote("\"" + *marker + "\" \"%1\"") + "\"\r\n\r\n";
    }
    testing::ScratchMachine machine;
    const std::string reg = machine.path("explore-verb.reg");
    ASSERT_TRUE(platform::write_file(reg, testing::reg_file_bytes(text)));
    testing::RegistryFixture verbs(reg, platform::RegistryRoot::LocalMachine,
                                   {"HKLM\\SOFTWARE\\Classes\\Folder\\shell\\explore",
                                    "HKLM\\SOFTWARE\\Classes\\Directory\\shell\\explore"});
    ASSERT_EQ(verbs.error(), "");
    const std::string folder = machine.path("Shown Folder");
    ASSERT_TRUE(platform::create_directories(folder));

    ASSERT_TRUE(explorers_started_here().empty());
    ASSERT_TRUE(open_folder(folder, true));
    std::vector<DWORD> started;
    for (int i = 0; i < 300 && started.empty(); ++i) {
        started = explorers_started_here();
        if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Long enough for a verb's command to have run and recorded itself.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(testing::canned_tool_runs(*marker).empty());

    ASSERT_EQ(started.size(), 1u);
    HANDLE explorer = OpenProcess(
        PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, started[0]);
    ASSERT_NE(explorer, nullptr);
    auto windows = platform::windows_directory();
    ASSERT_TRUE(windows.ok());
    const std::wstring line = command_line_of(explorer);
    const std::wstring expected = testing::widen("\"" + *windows + "\\explorer.exe\" \"" + folder + "\"");
    EXPECT_EQ(lstrcmpiW(line.c_str(), expected.c_str()), 0) << std::string(line.begin(), line.end());

    TerminateProcess(explorer, 0);
    WaitForSingleObject(explorer, 10000);
    CloseHandle(explorer);
}

}  // namespace
}  // namespace velmora::commands
