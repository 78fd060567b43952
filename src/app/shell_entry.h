// The shell's part of start-up: build the shell (command table, updater extension, compiled-in
// configuration on its 8 MiB thread) and run the window's event loop on the main thread.
// `run` calls it once logging and the crash hook are live.
#pragma once

#include <string>

#include "app/app_context.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace velmora::app {

// The parts of the shell that only the program links (the generated asset table and the window
// host); `main` installs them before start-up. Test programs that never open the window do not.
struct ShellPlatform {
    Result<AppContext> (*build_context)() = nullptr;
    Result<int> (*run_window)(const AppContext&, platform::CallHandler) = nullptr;
};
void install_shell_platform(ShellPlatform platform);

struct StartupContext {
    std::string app_data_dir;  // %LOCALAPPDATA%\Velmora
    std::string log_dir;       // %LOCALAPPDATA%\Velmora\logs
};

// Runs until the last window closes and a clean that still runs then has ended (or has been
// given up for a step that outlived its bound); returns the process's exit code. No clean starts
// once the window is gone.
int run_shell(const StartupContext& context);

}  // namespace velmora::app
