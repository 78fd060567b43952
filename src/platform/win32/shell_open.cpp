// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/shell_open.h"

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace velmora::platform {

Result<int64_t> shell_explore(std::string_view path) {
    auto w = win32::utf8_to_wide(path);
    if (!w) return w.error();
    HINSTANCE r = ShellExecuteW(nullptr, L"explore", w->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(r));
}

Status explorer_select(std::string_view path) {
    // A Windows path cannot hold a double quote; one here could end the quoted argument.
    if (path.find('"') != std::string_view::npos) return win32::win_error(ERROR_INVALID_NAME);
    auto folder = windows_directory();
    if (!folder) return folder.error();
    auto exe = win32::utf8_to_wide(*folder + "\\explorer.exe");
    if (!exe) return exe.error();
    auto w = win32::utf8_to_wide(path);
    if (!w) return w.error();
    // explorer reads its own command line: the path goes whole, quoted, after "/select,".
    std::wstring line = L"\"" + *exe + L"\" /select,\"" + *w + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return win32::last_error();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ok_status();
}

}  // namespace velmora::platform
