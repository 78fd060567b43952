#include "platform/process_args.h"

#include <windows.h>
// windows.h first
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace velmora::platform {

std::vector<RawArgument> raw_process_arguments(int /*argc*/, char** /*argv*/) {
    std::vector<RawArgument> out;
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args) return out;
    for (int i = 0; i < count; ++i) {
        std::wstring_view arg = args[i];
        RawArgument raw;
        raw.lossy = win32::wide_to_utf8_lossy(arg);
        auto text = win32::wide_to_utf8(arg);
        if (text) raw.text = std::move(*text);
        out.push_back(std::move(raw));
    }
    ::LocalFree(args);
    return out;
}

}  // namespace velmora::platform
