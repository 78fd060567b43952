#include "platform/win32/handles.h"

#include <vector>

#include "platform/win32/wide.h"

namespace velmora::platform::win32 {

std::string plain_form(std::wstring_view final_path) {
    if (final_path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + wide_to_utf8_lossy(final_path.substr(8));
    if (final_path.starts_with(L"\\\\?\\")) final_path.remove_prefix(4);
    return wide_to_utf8_lossy(final_path);
}

Result<std::string> final_path_of(HANDLE h) {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return last_error();
        if (n < buf.size()) return plain_form(std::wstring_view(buf.data(), n));
        buf.resize(n + 1);
    }
}

FileTime from_filetime(const FILETIME& ft) {
    int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    ticks -= kEpochDifference;
    int64_t secs = ticks / 10000000;
    int64_t rem = ticks % 10000000;
    if (rem < 0) {
        rem += 10000000;
        --secs;
    }
    return FileTime{secs, static_cast<uint32_t>(rem * 100)};
}

FileAttributes attributes_from(DWORD raw) {
    FileAttributes a;
    a.raw = raw;
    a.is_directory = raw & FILE_ATTRIBUTE_DIRECTORY;
    a.is_reparse_point = raw & FILE_ATTRIBUTE_REPARSE_POINT;
    a.is_readonly = raw & FILE_ATTRIBUTE_READONLY;
    a.is_hidden = raw & FILE_ATTRIBUTE_HIDDEN;
    a.is_system = raw & FILE_ATTRIBUTE_SYSTEM;
    return a;
}

}  // namespace velmora::platform::win32
