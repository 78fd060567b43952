#include <windows.h>

#include <string>

#include "support/raw_env.h"

namespace velmora::testing {

void set_env_not_unicode(std::string_view name) {
    std::wstring wide(name.begin(), name.end());  // ASCII names only
    ::SetEnvironmentVariableW(wide.c_str(), L"a\xD800");
}

}  // namespace velmora::testing
