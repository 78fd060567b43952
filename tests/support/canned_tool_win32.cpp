#include <windows.h>

#include <string>

#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/widen_win32.h"

namespace velmora::testing {

ToolMachine::ToolMachine() = default;
ToolMachine::~ToolMachine() = default;

namespace {

// Copies the tool over an earlier copy. Under Wine a tool that has just ended can still hold its
// image for a moment after its exit was reported, so a sharing violation is waited out (bounded).
Status copy_over(const std::string& windows_path) {
    for (int attempt = 0;; ++attempt) {
        if (CopyFileW(widen(VELMORA_CANNED_TOOL).c_str(), widen(windows_path).c_str(), FALSE))
            return ok_status();
        const DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || attempt >= 200)
            return Error("CopyFileW failed: " + std::to_string(err));
        Sleep(50);
    }
}

}  // namespace

Result<std::string> copy_canned_tool(std::string_view file_name) {
    auto dir = platform::system_directory();
    if (!dir) return dir.error();
    const std::string path = *dir + "\\" + std::string(file_name);
    if (auto copied = copy_over(path); !copied) return copied.error();
    return path;
}

Status copy_canned_tool_to(const std::string& windows_path) {
    return copy_over(windows_path);
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

}  // namespace velmora::testing
