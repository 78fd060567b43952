// Starting the program itself again with administrator rights, for work that needs them, and
// watching the child until it exits.
//
// win32: a process that is elevated already (or cannot tell) starts the executable itself with
// CreateProcessW: the full path as the application name, the command line `"<executable>"
// <parameters>`, no console window, no inherited handles; never through a shell verb, which the
// user's own class registrations could redirect. Only an un-elevated process goes through
// ShellExecuteExW with the verb "runas" (the elevation prompt), hidden. Either way the child's
// process handle is kept. posix: the simulated machine has no prompt: the executable is started
// directly, as a child of this process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

class ElevatedChild {
public:
    // Releases the child's handle; a child still running is left to finish on its own.
    virtual ~ElevatedChild() = default;
    // The exit code once the child has exited; none while it runs. An error when the exit code
    // cannot be read.
    virtual Result<std::optional<uint32_t>> try_exit_code() = 0;
};

// The full path of the running executable.
Result<std::string> current_executable_path();

// Starts `executable` elevated with the parameter text, without a window.
Result<std::unique_ptr<ElevatedChild>> launch_elevated(std::string_view executable,
                                                       std::string_view parameters);

}  // namespace velmora::platform
