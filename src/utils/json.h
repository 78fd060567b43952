// The JSON type used across the program: objects keep the order in which keys were inserted,
// so records cross to the page with their fields in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

namespace velmora {
using Json = nlohmann::ordered_json;
}
