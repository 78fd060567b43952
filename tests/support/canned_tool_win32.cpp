#include <windows.h>

#include <string>

#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/widen_win32.h"

namespace velmora::testing {

ToolMachine::ToolMachine() = default;
ToolMachine::~ToolMachine() = default;

Result<std::string> copy_canned_tool(std::string_view file_name) {
    auto dir = platform::system_directory();
    if (!dir) return dir.error();
    const std::string path = *dir + "\\" + std::string(file_name);
    if (!CopyFileW(widen(VELMORA_CANNED_TOOL).c_str(), widen(path).c_str(), FALSE))
        return Error("CopyFileW failed: " + std::to_string(GetLastError()));
    return path;
}

Status copy_canned_tool_to(const std::string& windows_path) {
    if (!CopyFileW(widen(VELMORA_CANNED_TOOL).c_str(), widen(windows_path).c_str(), FALSE))
        return Error("CopyFileW failed: " + std::to_string(GetLastError()));
    return ok_status();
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
