// machine.json of the simulated machine read and rewritten as JSON, for the stand-in's facts
// that the typed machine configuration does not carry (accounts, owners, private folders).
#pragma once

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::platform::sim {

// The document (an empty object when the file is absent).
Result<Json> load_machine_json();

// Replaces the document (written beside, then renamed over).
Status store_machine_json(const Json& doc);

// Two Windows paths name the same place: "/" as "\", ASCII letters without regard to case,
// trailing separators ignored.
bool same_windows_path(std::string_view a, std::string_view b);

}  // namespace velmora::platform::sim
