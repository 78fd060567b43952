// Environment values that the environment facility itself cannot set.
#pragma once

#include <string_view>

namespace velmora::testing {

// Sets the variable to a value that is not valid Unicode (invalid UTF-8 bytes on Linux, an
// unpaired surrogate on Windows).
void set_env_not_unicode(std::string_view name);

}  // namespace velmora::testing
