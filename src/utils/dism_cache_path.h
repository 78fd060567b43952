// Where the component-store analysis is cached: "dism_cache.json" in the folder "Velmora"
// under %LOCALAPPDATA%.
#pragma once

#include <optional>
#include <string>

namespace velmora::utils {

// None when LOCALAPPDATA is unset, not valid Unicode or empty. Computed on each call; the folder
// is not created.
std::optional<std::string> dism_cache_path();

}  // namespace velmora::utils
