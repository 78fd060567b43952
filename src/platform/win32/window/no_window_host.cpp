// The Windows window host of this build: the web-view runtime's SDK is not available to it, so
// the program cannot open its window. It says so in one message box and in the log, and start-up
// then ends on its fatal path.
#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/window_host.h"
#include "utils/log.h"

namespace velmora::platform {

static constexpr std::string_view kLogTarget = "velmora::platform::window";

namespace {
constexpr const char* kNoWindowMessage = "此版本的 Velmora 无法打开窗口：构建时没有可用的 WebView2 SDK";
}

Result<int> run_window_host(const app::AppContext& context, CallHandler /*on_call*/) {
    VLOG_ERROR(kNoWindowMessage, {"window", context.window.label});
    auto text = win32::utf8_to_wide(kNoWindowMessage);
    auto title = win32::utf8_to_wide(context.product_name);
    if (text && title) MessageBoxW(nullptr, text->c_str(), title->c_str(), MB_OK | MB_ICONERROR);
    return Error(kNoWindowMessage);
}

}  // namespace velmora::platform
