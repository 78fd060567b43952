// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "platform/elevated_launch.h"

namespace velmora::platform {
namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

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
    std::wstring file = widen(executable);
    std::wstring params = widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) return win_error(GetLastError());
    if (!info.hProcess) return win_error(ERROR_INVALID_HANDLE);
    return std::unique_ptr<ElevatedChild>(std::make_unique<WinChild>(info.hProcess));
}

}  // namespace velmora::platform
