// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "platform/elevation.h"
#include "platform/launch.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

// COM for the shell's verbs, on this thread, for the length of one start.
struct ComScope {
    HRESULT hr;
    ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

Status shell_execute(const std::wstring& file, const std::wstring& parameters) {
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return win32::last_error();
    return ok_status();
}

struct HandleCloser {
    HANDLE h = nullptr;
    ~HandleCloser() {
        if (h) CloseHandle(h);
    }
};

// Starts the program with the token of the desktop shell's process (un-elevated).
Status start_with_shell_token(const std::wstring& file, const std::wstring& parameters) {
    HWND shell = GetShellWindow();
    if (!shell) return win32::win_error(ERROR_NOT_FOUND);
    DWORD pid = 0;
    GetWindowThreadProcessId(shell, &pid);
    if (!pid) return win32::last_error();
    HandleCloser process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!process.h) return win32::last_error();
    HandleCloser token;
    if (!OpenProcessToken(process.h, TOKEN_DUPLICATE, &token.h)) return win32::last_error();
    HandleCloser primary;
    if (!DuplicateTokenEx(token.h,
                          TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_ADJUST_DEFAULT |
                              TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &primary.h))
        return win32::last_error();
    std::wstring command = L"\"" + file + L"\"";
    if (!parameters.empty()) command += L" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessWithTokenW(primary.h, 0, file.c_str(), command.data(), 0, nullptr, nullptr, &startup,
                                 &started))
        return win32::last_error();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return ok_status();
}

}  // namespace

Status shell_launch(std::string_view program, std::string_view parameters, const LaunchOptions& options) {
    auto file = win32::utf8_to_wide(program);
    if (!file) return file.error();
    auto params = win32::utf8_to_wide(parameters);
    if (!params) return params.error();
    if (options.unelevated) {
        auto elevated = is_elevated();
        // When elevation cannot be told, the start is refused rather than risk rights.
        if (!elevated) return elevated.error();
        if (*elevated) return start_with_shell_token(*file, *params);
    }
    return shell_execute(*file, *params);
}

Status launch_held_file(const HeldFile& file, std::string_view parameters) {
    // The held handle denies writing, renaming and deleting until the program has started.
    return shell_launch(file.path(), parameters);
}

}  // namespace velmora::platform
