#include "platform/library_path.h"

namespace velmora::platform {

Result<std::string> library_file_path(std::string_view path) {
    return std::string(path);
}

}  // namespace velmora::platform
