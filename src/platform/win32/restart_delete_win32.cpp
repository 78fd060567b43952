// Deletion at restart on Windows: MoveFileExW's delay, read back from the registry value.
#include <windows.h>

#include <vector>

#include "platform/restart_delete.h"
#include "platform/win32/wide.h"

namespace velmora::platform {

Status register_delete_at_restart(std::string_view native_path) {
    auto wide = win32::utf8_to_wide(native_path);
    if (!wide) return wide.error();
    if (!::MoveFileExW(wide->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return win32::last_error();
    return {};
}

Result<std::vector<std::string>> pending_restart_operations() {
    HKEY key;
    LSTATUS opened = ::RegOpenKeyExW(
        HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) return win32::win_error(static_cast<unsigned long>(opened));
    std::vector<std::string> out;
    DWORD type = 0, bytes = 0;
    LSTATUS queried =
        ::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes);
    if (queried == ERROR_FILE_NOT_FOUND) {
        ::RegCloseKey(key);
        return out;
    }
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 2, L'\0');
    if (queried == ERROR_SUCCESS)
        queried = ::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                                     reinterpret_cast<BYTE*>(buf.data()), &bytes);
    ::RegCloseKey(key);
    if (queried != ERROR_SUCCESS) return win32::win_error(static_cast<unsigned long>(queried));
    if (type != REG_MULTI_SZ) return win32::win_error(ERROR_INVALID_DATA);
    // Each string ends in NUL and the list in one more; the value holds (source, target) pairs
    // and a deletion's target is itself empty, so the list's end is told by the pair count.
    const size_t units = bytes / sizeof(wchar_t);
    size_t start = 0;
    for (size_t i = 0; i < units; ++i) {
        if (buf[i] != L'\0') continue;
        out.push_back(win32::wide_to_utf8_lossy(std::wstring_view(buf.data() + start, i - start)));
        start = i + 1;
    }
    if (out.size() % 2 == 1 && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace velmora::platform
