#include "platform/path_presence.h"

#include <windows.h>

#include "platform/file_system.h"

namespace velmora::platform {

bool path_is_missing(std::string_view path) {
    auto info = metadata(path);
    if (info) return false;
    const auto code = static_cast<DWORD>(info.error().code());
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace velmora::platform
