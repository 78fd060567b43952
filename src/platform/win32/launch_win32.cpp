// Starting programs by their full path with CreateProcessW (see launch.h).
#include <windows.h>

#include "platform/elevation.h"
#include "platform/launch.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

std::wstring command_line(const std::wstring& file, const std::wstring& parameters) {
    std::wstring command = L"\"" + file + L"\"";
    if (!parameters.empty()) command += L" " + parameters;
    return command;
}

// Shown as the desktop shell shows a program it starts.
STARTUPINFOW shown_normally() {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    return startup;
}

// Started with this process's own token.
Status create_process(const std::wstring& file, const std::wstring& parameters) {
    std::wstring command = command_line(file, parameters);
    STARTUPINFOW startup = shown_normally();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return win32::last_error();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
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
    std::wstring command = command_line(file, parameters);
    STARTUPINFOW startup = shown_normally();
    PROCESS_INFORMATION started{};
    if (!CreateProcessWithTokenW(primary.h, 0, file.c_str(), command.data(), 0, nullptr, nullptr, &startup,
                                 &started))
        return win32::last_error();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return ok_status();
}

}  // namespace

Status start_program(std::string_view program, std::string_view parameters, const LaunchOptions& options) {
    // A Windows path cannot hold a double quote; one here would end the quoted program early.
    if (program.find('"') != std::string_view::npos) return win32::win_error(ERROR_INVALID_NAME);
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
    return create_process(*file, *params);
}

Status launch_held_file(const HeldFile& file, std::string_view parameters) {
    // The held handle denies writing, renaming and deleting until the program has started.
    return start_program(file.path(), parameters);
}

}  // namespace velmora::platform
