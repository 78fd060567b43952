#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "support/subprocess.h"
#include "support/widen_win32.h"

namespace velmora::testing {
namespace {

// Quoting as CommandLineToArgvW reads it.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE temp_file(std::wstring& name) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    ::GetTempFileNameW(dir, L"vel", 0, path);
    name = path;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string slurp_and_remove(const std::wstring& name) {
    std::string text;
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
        ::CloseHandle(h);
    }
    ::DeleteFileW(name.c_str());
    return text;
}

}  // namespace

ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args) {
    ProcessOutcome outcome;
    std::wstring exe = widen(program);
    std::wstring line;
    append_quoted(line, exe);
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    std::wstring out_name, err_name;
    HANDLE out = temp_file(out_name);
    HANDLE err = temp_file(err_name);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (::GetExitCodeProcess(pi.hProcess, &code)) outcome.exit_code = static_cast<int>(code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    outcome.out = slurp_and_remove(out_name);
    outcome.err = slurp_and_remove(err_name);
    return outcome;
}

std::string product_exe() {
    // A host path: under Wine the host's root is drive Z:.
    std::string path = VELMORA_EXE_PATH;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
        for (auto& c : path) {
            if (c == '/') c = '\\';
        }
    }
    return path;
}

}  // namespace velmora::testing
