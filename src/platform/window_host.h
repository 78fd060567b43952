// The window host: the program's one window with its web view and event loop.
//
// It creates the window "main" from the application context, serves the embedded assets under
// the application's own scheme, gives the page its API (commands, events, window operations),
// and runs the event loop on the calling (main) thread until the window closes.
//
// posix: GTK 3 + WebKitGTK 4.1. win32: no web-view runtime is available to this build; the
// host reports that the window cannot be opened.
#pragma once

#include <functional>
#include <string>

#include "app/app_context.h"
#include "app/shell.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::platform {

// Called on the main thread for every named call of the page that is not one of the shell's
// own operations. Returns false when the name is unknown (the host then rejects the call).
using CallHandler =
    std::function<bool(const std::string& name, Json args, app::Responder responder, app::AppHandle& app)>;

// The scheme the page is served from, and the page's address.
inline constexpr const char* kAppScheme = "velmora";
inline constexpr const char* kStartUrl = "velmora://localhost/index.html";

// The event the host emits when the window's size changes: {width, height} in logical pixels.
inline constexpr const char* kWindowResizedEvent = "velmora://window-resized";

// Runs the window until it closes; the result is the process's exit code. An error means the
// window could not be created or started.
Result<int> run_window_host(const app::AppContext& context, CallHandler on_call);

}  // namespace velmora::platform
