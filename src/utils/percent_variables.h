// "%NAME%" references in a text, walked as Windows expands them: plain runs are copied, a
// reference whose name the lookup knows becomes its value, any other "%...%" is copied as
// written and the walk goes on after its closing "%", and a "%" without a closing one is copied
// with the rest of the text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::utils {

struct PercentExpansion {
    std::string text;
    // False when a non-empty name between two "%" was not known to the lookup ("%%" is no name).
    bool every_name_known = true;
};

PercentExpansion expand_percent_variables(
    std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup);

}  // namespace velmora::utils
