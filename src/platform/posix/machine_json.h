// machine.json of the simulated machine for the stand-in's facts that the typed machine
// configuration does not carry (accounts, owners, private folders): the document itself is read
// and rewritten with read_machine_json/write_machine_json (machine_extras.h).
#pragma once

#include <string_view>

#include "platform/posix/machine_extras.h"

namespace velmora::platform::sim {

// Two Windows paths name the same place: "/" as "\", ASCII letters without regard to case,
// trailing separators ignored.
bool same_windows_path(std::string_view a, std::string_view b);

// `path` is `folder` itself or lies below it, compared as same_windows_path compares.
bool windows_path_within(std::string_view path, std::string_view folder);

}  // namespace velmora::platform::sim
