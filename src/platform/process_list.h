// The executable file names of the running processes.
//
// win32: a Toolhelp process snapshot (szExeFile of each process, invalid UTF-16 replaced).
// posix: the list "processes" of the simulated machine's machine.json (["WeiXin.exe", ...]).
#pragma once

#include <string>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// Each running process's executable file name, as the system spells it. An error when the
// snapshot cannot be taken.
Result<std::vector<std::string>> running_process_names();

}  // namespace velmora::platform
