// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>

#include "platform/recycle_bin.h"

namespace velmora::platform {

Result<uint64_t> query_recycle_bin_size(std::optional<std::string_view> root) {
    std::wstring wide;
    if (root) {
        int n = MultiByteToWideChar(CP_UTF8, 0, root->data(), static_cast<int>(root->size()), nullptr, 0);
        wide.assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, root->data(), static_cast<int>(root->size()), wide.data(), n);
    }
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    HRESULT hr = SHQueryRecycleBinW(root ? wide.c_str() : nullptr, &info);
    if (FAILED(hr)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return Error(text).set_code(static_cast<int>(hr));
    }
    return static_cast<uint64_t>(info.i64Size > 0 ? info.i64Size : 0);
}

int32_t empty_recycle_bin(std::string_view root) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, root.data(), static_cast<int>(root.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, root.data(), static_cast<int>(root.size()), wide.data(), n);
    const HRESULT hr =
        SHEmptyRecycleBinW(nullptr, wide.c_str(), SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    return static_cast<int32_t>(hr);
}

}  // namespace velmora::platform
