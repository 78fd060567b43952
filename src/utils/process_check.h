// Whether a program is running, by its executable file name.
#pragma once

#include <string_view>

namespace velmora::utils {

// `exe_name` is lower case with ".exe" ("weixin.exe"); a process matches when its executable
// name lower-cased equals it. A failed process snapshot logs WARN and answers false.
bool is_process_running(std::string_view exe_name);

}  // namespace velmora::utils
