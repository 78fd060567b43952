// Starting a program the way the desktop shell does, with a parameter text, not waited for.
//
// win32: ShellExecuteExW (default verb, SW_SHOWNORMAL, SEE_MASK_NOASYNC) with COM initialised
// on the calling thread; the un-elevated route starts the program with the desktop shell's own
// token. posix: the simulated machine's executable, started detached; the parameters are split
// by Windows' command-line rules, never through a shell; each start is appended to the
// machine's "launched.log" as "<program>\t<parameters>\t<elevated|not_elevated>".
// machine.json "shell_launch": "declined" answers 1223 (the user declined the prompt);
// "unelevated_launch": "fails" makes the un-elevated route fail.
//
// Errors carry the Windows error code in code() (1223 for a declined prompt).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/exclusive_file.h"
#include "utils/result.h"

namespace velmora::platform {

inline constexpr int kErrorCancelled = 1223;  // ERROR_CANCELLED

struct LaunchOptions {
    // Never with more rights than the desktop shell: an elevated program starts it through the
    // shell's un-elevated token and fails rather than start it elevated.
    bool unelevated = false;
};

Status shell_launch(std::string_view program, std::string_view parameters, const LaunchOptions& options = {});

// Starts the held file itself (posix: from its open descriptor), so that what runs is what was
// checked.
Status launch_held_file(const HeldFile& file, std::string_view parameters);

}  // namespace velmora::platform
