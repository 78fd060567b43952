// Parsing the page's call text. A key given twice in one object is kept twice (in the order
// written), so that a record decoder can refuse it instead of silently taking one of the values.
// Lookups (`find`, `value`) see the first occurrence; `items()` sees every one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace velmora::utils {

// The JSON value of `text`, or none when it is not valid JSON.
std::optional<Json> parse_json_keeping_duplicates(std::string_view text);

// The same with a bound on nesting: arrays and objects deeper than `max_depth` levels (the
// outermost counts as one) are left out of the value, so nothing that later walks it goes
// deeper than the bound.
struct BoundedJson {
    Json value;
    // Where the first value left out stood: the object keys on the way to it, outermost first
    // (array positions are not named). None when nothing was left out.
    std::optional<std::vector<std::string>> too_deep_at;
};
std::optional<BoundedJson> parse_json_bounded(std::string_view text, size_t max_depth);

}  // namespace velmora::utils
