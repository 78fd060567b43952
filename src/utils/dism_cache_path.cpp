#include "utils/dism_cache_path.h"

#include "platform/environment.h"

namespace velmora::utils {

std::optional<std::string> dism_cache_path() {
    auto base = platform::env_var("LOCALAPPDATA");
    if (!base || base->empty()) return std::nullopt;
    std::string path = *base;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path + "Velmora\\dism_cache.json";
}

}  // namespace velmora::utils
