// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "platform/elevated_launch.h"
#include "platform/elevation.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

Error win_error(DWORD code) {
    return Error("os error " + std::to_string(code)).set_code(static_cast<int>(code));
}

class WinChild final : public ElevatedChild {
public:
    explicit WinChild(HANDLE process) : process_(process) {}
    ~WinChild() override {
        if (process_) CloseHandle(process_);
    }
    Result<std::optional<uint32_t>> try_exit_code() override {
        if (!process_) return win_error(ERROR_INVALID_HANDLE);
        DWORD wait = WaitForSingleObject(process_, 0);
        if (wait == WAIT_TIMEOUT) return std::optional<uint32_t>{};
        if (wait != WAIT_OBJECT_0) return win_error(GetLastError());
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code)) return win_error(GetLastError());
        return std::optional<uint32_t>(static_cast<uint32_t>(code));
    }

private:
    HANDLE process_;
};

// The executable by its full path, with the command line "<executable>" <parameters>, no
// console window and no handles of this process.
Result<std::unique_ptr<ElevatedChild>> start_directly(const std::wstring& file,
                                                      const std::wstring& parameters) {
    std::wstring command = L"\"" + file + L"\"";
    if (!parameters.empty()) command += L" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
        return win_error(GetLastError());
    CloseHandle(started.hThread);
    return std::unique_ptr<ElevatedChild>(std::make_unique<WinChild>(started.hProcess));
}

// The elevation prompt: the shell's "runas" verb, hidden.
Result<std::unique_ptr<ElevatedChild>> start_through_prompt(const std::wstring& file,
                                                            const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) return win_error(GetLastError());
    if (!info.hProcess) return win_error(ERROR_INVALID_HANDLE);
    return std::unique_ptr<ElevatedChild>(std::make_unique<WinChild>(info.hProcess));
}

}  // namespace

Result<std::string> current_executable_path() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return win_error(GetLastError());
    buf.resize(n);
    return narrow(buf);
}

Result<std::unique_ptr<ElevatedChild>> launch_elevated(std::string_view executable,
                                                       std::string_view parameters) {
    // A Windows path cannot hold a double quote; one here would end the quoted program early.
    if (executable.find('"') != std::string_view::npos) return win_error(ERROR_INVALID_NAME);
    auto file = win32::utf8_to_wide(executable);
    if (!file) return file.error();
    auto params = win32::utf8_to_wide(parameters);
    if (!params) return params.error();
    // Only a process without administrator rights needs the prompt. The shell looks the verb up
    // in the class registry, where the user's own registrations win: an elevated process would
    // run the user's command with its rights, so it starts the file itself, by its path. When
    // elevation cannot be told, the direct start never gives more rights than this process has.
    auto elevated = is_elevated();
    if (elevated && !*elevated) return start_through_prompt(*file, *params);
    return start_directly(*file, *params);
}

}  // namespace velmora::platform
