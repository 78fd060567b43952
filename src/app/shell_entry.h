// The shell's part of start-up: build the shell (command table, updater extension, compiled-in
// configuration on its 8 MiB thread) and run the window's event loop on the main thread.
// `run` calls it once logging and the crash hook are live.
#pragma once

#include <string>

namespace velmora::app {

struct StartupContext {
    std::string app_data_dir;  // %LOCALAPPDATA%\Velmora
    std::string log_dir;       // %LOCALAPPDATA%\Velmora\logs
};

// Runs until the last window closes; returns the process's exit code.
int run_shell(const StartupContext& context);

}  // namespace velmora::app
