// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "platform/win32/sid_text.h"

#include "platform/win32/wide.h"

namespace velmora::platform::win32 {

Result<std::string> sid_text(PSID sid) {
    LocalMemory text;
    LPWSTR wide = nullptr;
    if (!ConvertSidToStringSidW(sid, &wide)) return last_error();
    text.p = wide;
    return wide_to_utf8(wide);
}

}  // namespace velmora::platform::win32
