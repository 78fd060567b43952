// Starting a program detached, not waited for: by its full path, with an explicit command line
// `"<program>" <parameters>`, never through the shell's verbs or file associations (the user's
// own class registrations would choose what runs).
//
// win32: CreateProcessW with the program as the application name; the un-elevated route starts
// it with the desktop shell's own token (CreateProcessWithTokenW). posix: the simulated
// machine's executable, started detached; the parameters are split by Windows' command-line
// rules, never through a shell; each start is appended to the machine's "launched.log" as
// "<program>\t<parameters>\t<elevated|not_elevated>". machine.json "shell_launch": "declined"
// refuses every start with 1223; "unelevated_launch": "fails" / "elevation_required" make the
// un-elevated route fail with 5 / 740.
//
// Errors carry the Windows error code in code().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/exclusive_file.h"
#include "utils/result.h"

namespace velmora::platform {

inline constexpr int kErrorCancelled = 1223;         // ERROR_CANCELLED
inline constexpr int kErrorElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

struct LaunchOptions {
    // Never with more rights than the desktop shell: an elevated program starts it through the
    // shell's un-elevated token and fails rather than start it elevated.
    bool unelevated = false;
};

// Starts `program` (an absolute path to an executable) with the parameter text.
Status start_program(std::string_view program, std::string_view parameters,
                     const LaunchOptions& options = {});

// Starts the held file itself (posix: from its open descriptor), so that what runs is what was
// checked.
Status launch_held_file(const HeldFile& file, std::string_view parameters);

}  // namespace velmora::platform
