// The file manager started by its full path (see shell_open.h).
#include "platform/shell_open.h"

#include <windows.h>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

// Starts the Windows folder's explorer.exe with `switches` and the path quoted after them.
Status start_explorer(std::wstring_view switches, std::string_view path) {
    // A Windows path cannot hold a double quote; one here could end the quoted argument.
    if (path.find('"') != std::string_view::npos) return win32::win_error(ERROR_INVALID_NAME);
    auto folder = windows_directory();
    if (!folder) return folder.error();
    auto exe = win32::utf8_to_wide(*folder + "\\explorer.exe");
    if (!exe) return exe.error();
    auto w = win32::utf8_to_wide(path);
    if (!w) return w.error();
    // explorer reads its own command line: the path goes whole, quoted.
    std::wstring line = L"\"" + *exe + L"\" " + std::wstring(switches) + L"\"" + *w + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return win32::last_error();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ok_status();
}

}  // namespace

Status explorer_open(std::string_view folder) {
    return start_explorer(L"", folder);
}

Status explorer_select(std::string_view path) {
    return start_explorer(L"/select,", path);
}

}  // namespace velmora::platform
