#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/canned_tool.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "support/widen_win32.h"

namespace velmora::testing {
namespace {

// Wine's own export: the host path of a Windows path (none outside Wine).
std::string unix_path_of(const std::string& windows) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* unix = fn(widen(windows).c_str());
    if (!unix) return {};
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Starts a host program through Wine's Unix side. Wine neither waits for it nor reports its
// exit code reliably: callers wait for its effect.
bool run_host(const std::wstring& program, const std::wstring& command_line) {
    std::wstring line = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // For a host program Wine hands back no process and a thread value that is no handle of
    // ours: closing it would close whatever handle shares its index (the registry's own).
    if (!pi.hProcess) return true;
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void snapshot_into(const std::string& folder, const std::string& prefix, std::string& out) {
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    std::vector<std::string> lines;
    for (const auto& e : *entries) {
        std::string name = prefix + e.name;
        if (e.info.attributes.is_reparse_point) {
            lines.push_back(name + " -> link");
        } else if (e.info.attributes.is_directory) {
            lines.push_back(name + "/");
            std::string sub;
            snapshot_into(e.path, name + "/", sub);
            lines.push_back(sub);
        } else {
            lines.push_back(name + ":" + platform::read_file(e.path).value_or("<unreadable>"));
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
}

}  // namespace

HeldOpen::HeldOpen(const std::string& path) : path_(path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

HeldOpen::~HeldOpen() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

void set_attribute_bits(const std::string& path, uint32_t bits) {
    SetFileAttributesW(widen(path).c_str(), bits ? bits : FILE_ATTRIBUTE_NORMAL);
}

void make_elevated() {}

bool place_system_folders(const std::map<std::string, std::string>& /*folders*/) {
    return false;
}

bool set_owner(const std::string&, const std::string&) {
    return false;
}

void own_by_current_user(const std::string&) {}

bool make_link(const std::string& link, const std::string& target) {
    const std::string unix_target = unix_path_of(target);
    const std::string unix_link = unix_path_of(link);
    if (unix_target.empty() || unix_link.empty()) return false;
    if (!run_host(L"Z:\\bin\\ln", L"ln -s \"" + widen(unix_target) + L"\" \"" + widen(unix_link) + L"\""))
        return false;
    for (int i = 0; i < 300 && !platform::exists(link); ++i) Sleep(10);
    return platform::exists(link);
}

bool links_act_as_targets() {
    return true;
}

void make_sized_file(const std::string& path, uint64_t size) {
    make_file(path, "");
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    ASSERT_TRUE(sized) << path;
}

bool make_hard_link(const std::string& link, const std::string& target) {
    return CreateHardLinkW(widen(link).c_str(), widen(target).c_str(), nullptr) != 0;
}

bool swap_for_link(const std::string& path, const std::string& target) {
    remove_tree(path);
    return make_link(path, target);
}

RunningProcess::RunningProcess(const std::string& exe_name) : exe_name_(exe_name) {
    std::string temp = platform::env_var("TEMP").value_or("C:\\windows\\temp");
    std::string folder = temp + "\\velmora-proc-" + std::to_string(GetCurrentProcessId());
    (void)platform::create_directories(folder);
    copy_path_ = folder + "\\" + exe_name;
    if (!copy_canned_tool_to(copy_path_).ok()) return;
    (void)platform::write_file(copy_path_ + ".conf", "exit=0\nsleep_ms=60000\nchild_sleep_ms=0\n");
    std::wstring line = L"\"" + widen(copy_path_) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(copy_path_).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
        return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    started_ = true;
}

RunningProcess::~RunningProcess() {
    if (process_) {
        TerminateProcess(static_cast<HANDLE>(process_), 1);
        WaitForSingleObject(static_cast<HANDLE>(process_), 10000);
        CloseHandle(static_cast<HANDLE>(process_));
    }
    if (!copy_path_.empty()) remove_tree(parent_of(copy_path_));
}

std::string snapshot_of(const std::string& path) {
    auto info = platform::symlink_metadata(path);
    if (!info) return "<missing>";
    if (info->attributes.is_directory) {
        std::string out;
        snapshot_into(path, "", out);
        return out;
    }
    return platform::read_file(path).value_or("<unreadable>");
}

}  // namespace velmora::testing
