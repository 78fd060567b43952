// The application's package information, compiled in.
#pragma once

#include <string_view>

namespace velmora::app {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kAppVersion = "1.1.0";
inline constexpr std::string_view kAppIdentifier = "com.velmora.app";

}  // namespace velmora::app
