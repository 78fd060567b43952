#include <stdlib.h>

#include <string>

#include "support/raw_env.h"

namespace velmora::testing {

void set_env_not_unicode(std::string_view name) {
    ::setenv(std::string(name).c_str(), "a\xff", 1);
}

}  // namespace velmora::testing
