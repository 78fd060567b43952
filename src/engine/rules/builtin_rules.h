// The built-in rule library: the YAML text shipped inside the program, released as the rule file
// on first run. Generated at build time from rules/builtin_rules.yaml.
#pragma once

#include <string_view>

namespace velmora::engine {

std::string_view builtin_rules_text();

}  // namespace velmora::engine
