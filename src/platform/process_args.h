// The process's command-line arguments as UTF-8, the program path first.
#pragma once

#include <string>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// win32: GetCommandLineW + CommandLineToArgvW; an unpaired surrogate is an error.
// posix: argv, each validated as UTF-8.
Result<std::vector<std::string>> process_arguments(int argc, char** argv);

}  // namespace velmora::platform
