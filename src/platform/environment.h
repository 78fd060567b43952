// Environment variables. Names are matched without regard to case on both lanes, as Windows does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Error texts, as the variable error reads when shown after a context.
inline constexpr std::string_view kEnvNotPresent = "environment variable not found";
inline constexpr std::string_view kEnvNotUnicode = "environment variable was not valid unicode";
// The codes of those errors (Error::code()).
inline constexpr int kEnvNotPresentCode = 1;
inline constexpr int kEnvNotUnicodeCode = 2;

// The value of a variable; an error when it is missing or not valid Unicode.
Result<std::string> env_var(std::string_view name);

// Sets or replaces a variable for this process (and children started after it).
Status set_env_var(std::string_view name, std::string_view value);
Status unset_env_var(std::string_view name);

}  // namespace velmora::platform
