// The Windows window host of this build: the web-view runtime's SDK is not available to it, so
// the program cannot open its window. It says so in one message box and in the log, and start-up
// then ends on its fatal path.
//
// A rule for the host that will open the window here: the program runs elevated with the user's
// environment, which any program of the user can write, so no inherited option may open a channel
// into the process. The web view runtime takes its browser folder, its user-data folder, extra
// browser arguments (a remote-debugging port among them) and its release channel from variables
// whose names begin with WEBVIEW2_, and the same settings from policy values under
// Software\Policies\Microsoft\Edge\WebView2 (HKLM and HKCU) that name the executable. The host
// removes every WEBVIEW2_ variable from its own environment before it creates the web view
// environment, passes its own options (no extra arguments, developer tools and remote debugging
// off), and does not open the web view while a policy value adds arguments or names another
// browser folder for this program.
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
