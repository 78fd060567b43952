// Security identifiers as texts, and memory the security calls hand out. Only win32 code
// includes this.
#pragma once

#include <windows.h>

#include <string>

#include "utils/result.h"

namespace velmora::platform::win32 {

// Memory from LocalAlloc (security descriptors, SID texts), freed at scope end.
struct LocalMemory {
    HLOCAL p = nullptr;
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (p) LocalFree(p);
    }
};

// "S-1-5-32-544" (ConvertSidToStringSidW).
Result<std::string> sid_text(PSID sid);

}  // namespace velmora::platform::win32
