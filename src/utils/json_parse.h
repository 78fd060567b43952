// Parsing the page's call text. A key given twice in one object is kept twice (in the order
// written), so that a record decoder can refuse it instead of silently taking one of the values.
// Lookups (`find`, `value`) see the first occurrence; `items()` sees every one.
#pragma once

#include <optional>
#include <string_view>

#include "utils/json.h"

namespace velmora::utils {

// The JSON value of `text`, or none when it is not valid JSON.
std::optional<Json> parse_json_keeping_duplicates(std::string_view text);

}  // namespace velmora::utils
