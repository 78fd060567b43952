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

// The text with each %NAME% of a set variable replaced by its value, as ExpandEnvironmentStringsW
// expands it into a buffer of `buffer_units` UTF-16 units: a reference to an unset variable
// stays as written, "%%" stays "%%", a "%" without its closing one stays.
struct ExpandedText {
    std::string text;           // the expansion, when it fits the buffer; else empty
    uint32_t units_needed = 0;  // the UTF-16 units the expansion needs with its NUL; 0: failed
    bool fits(uint32_t buffer_units) const { return units_needed != 0 && units_needed <= buffer_units; }
};
ExpandedText expand_environment_strings(std::string_view text, uint32_t buffer_units);

}  // namespace velmora::platform
