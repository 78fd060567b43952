// Process entry and start-up.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/process_args.h"

namespace velmora::app {

// The switch that selects the change-journal activation mode.
inline constexpr std::string_view kActivateUsnSwitch = "--activate-usn";

enum class LaunchMode { Normal, ActivateUsn, InvalidArgument };

struct LaunchDecision {
    LaunchMode mode = LaunchMode::Normal;
    size_t argument = 0;  // for InvalidArgument: the index of the undecodable argument
};

// Walks the arguments in order, the program path first: an undecodable argument reached before
// the switch is InvalidArgument; an argument exactly equal to the switch selects ActivateUsn and
// ends the walk; otherwise Normal.
LaunchDecision select_launch_mode(const std::vector<platform::RawArgument>& args);

// `main`: decides the mode and runs it; returns the process's exit code (101 after a fatal
// error on the main thread).
int main_entry(int argc, char** argv);

// The normal mode: LOCALAPPDATA, the log folder, logging and the crash hook, then the shell.
int run();

}  // namespace velmora::app
