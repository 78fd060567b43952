#include "platform/win32/final_path.h"

#include <vector>

#include "platform/win32/wide.h"

namespace velmora::platform::win32 {

std::string plain_form(std::wstring_view final_path) {
    if (final_path.starts_with(L"\\\\?\\UNC\\")) {
        return "\\\\" + wide_to_utf8_lossy(final_path.substr(8));
    }
    if (final_path.starts_with(L"\\\\?\\")) final_path.remove_prefix(4);
    return wide_to_utf8_lossy(final_path);
}

Result<std::string> final_path_of(HANDLE handle) {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(handle, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return last_error();
        if (n < buf.size()) return plain_form(std::wstring_view(buf.data(), n));
        buf.resize(n + 1);
    }
}

}  // namespace velmora::platform::win32
