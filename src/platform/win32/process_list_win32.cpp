// Running processes on Windows: a Toolhelp snapshot.
#include <windows.h>
// Toolhelp needs windows.h first.
#include <tlhelp32.h>

#include "platform/process_list.h"
#include "platform/win32/wide.h"

namespace velmora::platform {

Result<std::vector<std::string>> running_process_names() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return win32::last_error();
    std::vector<std::string> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        size_t length = 0;
        while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
        out.push_back(win32::wide_to_utf8_lossy(std::wstring_view(entry.szExeFile, length)));
    }
    ::CloseHandle(snapshot);
    return out;
}

}  // namespace velmora::platform
