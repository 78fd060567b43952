#include "platform/path_presence.h"

#include <errno.h>

#include "platform/file_system.h"

namespace velmora::platform {

bool path_is_missing(std::string_view path) {
    auto info = metadata(path);
    if (info) return false;
    return info.error().code() == ENOENT || info.error().code() == ENOTDIR;
}

}  // namespace velmora::platform
