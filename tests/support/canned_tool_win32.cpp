#include <windows.h>

#include <random>
#include <string>

#include "platform/process.h"
#include "support/canned_tool.h"
#include "support/widen_win32.h"

namespace velmora::testing {

ToolMachine::ToolMachine() = default;
ToolMachine::~ToolMachine() = default;

namespace {

// Puts the tool at the path, over an earlier copy. The earlier file is never written in place:
// under Wine a tool that has just ended can still map its image for a moment after its exit was
// reported, and a start from a file rewritten under that mapping can fail (error 1359). So the
// tool is copied to a new file beside it and renamed over the name; a sharing violation on the
// rename is waited out (bounded).
Status copy_over(const std::string& windows_path) {
    const std::wstring target = widen(windows_path);
    const std::wstring fresh = target + L".new-" + std::to_wstring(std::random_device{}());
    if (!CopyFileW(widen(VELMORA_CANNED_TOOL).c_str(), fresh.c_str(), FALSE))
        return Error("CopyFileW failed: " + std::to_string(GetLastError()));
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return ok_status();
        const DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || attempt >= 200) {
            DeleteFileW(fresh.c_str());
            return Error("MoveFileExW failed: " + std::to_string(err));
        }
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
