// The shell's part of start-up: build the shell (command table, updater extension, compiled-in
// configuration on its 8 MiB thread) and run the window's event loop on the main thread.
// `run` calls it once logging and the crash hook are live.
#pragma once

#include <chrono>
#include <string>

#include "app/app_context.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace velmora::app {

// A clean still running when the window closes is waited for this long before the process ends.
inline constexpr std::chrono::milliseconds kCleanWaitLimit = std::chrono::minutes(10);

// The parts of the shell that only the program links (the generated asset table and the window
// host); `main` installs them before start-up. Test programs that never open the window do not.
struct ShellPlatform {
    Result<AppContext> (*build_context)() = nullptr;
    Result<int> (*run_window)(const AppContext&, platform::CallHandler) = nullptr;
    // How long the end of the shell waits for a clean that still runs when the window is gone.
    std::chrono::milliseconds clean_wait_limit = kCleanWaitLimit;
};
void install_shell_platform(ShellPlatform platform);

struct StartupContext {
    std::string app_data_dir;  // %LOCALAPPDATA%\Velmora
    std::string log_dir;       // %LOCALAPPDATA%\Velmora\logs
};

// Runs until the last window closes and a clean that still runs then has ended (for at most the
// platform's wait limit); returns the process's exit code. No clean starts once the window is gone.
int run_shell(const StartupContext& context);

}  // namespace velmora::app
