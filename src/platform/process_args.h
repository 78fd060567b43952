// The process's command-line arguments as UTF-8, the program path first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// One argument: its text, or nothing when it is not valid Unicode; `lossy` always holds it, with
// U+FFFD in place of what could not be decoded (for messages).
struct RawArgument {
    std::optional<std::string> text;
    std::string lossy;
};

// Every argument, undecoded ones included, so that a caller can walk them in order.
// win32: GetCommandLineW + CommandLineToArgvW (argc/argv are ignored); an unpaired surrogate
// makes an argument undecodable. posix: argv, each checked as UTF-8.
std::vector<RawArgument> raw_process_arguments(int argc, char** argv);

// Every argument; the first one that is not valid Unicode is an error.
Result<std::vector<std::string>> process_arguments(int argc, char** argv);

}  // namespace velmora::platform
