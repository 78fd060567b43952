// Where a rule of the library acts now. The rule file lies in the user's profile, so the user can
// edit it although the program runs elevated: a rule path counts outside the user's own profile
// only when the compiled-in library holds the rule as it stands (RuleEngine::vouches_for), and
// the user variables in a template count only where they name the user's places.
#pragma once

#include <string>
#include <vector>

#include "engine/rules/rule_engine.h"

namespace velmora::engine {

class UserPlaces;

inline constexpr std::string_view kRefusedRulePathWarning =
    "规则路径不在当前用户目录内且不是内置规则，已忽略: ";

// The rule's paths resolved now (utils::resolve_rule_path), template by template: a template
// whose user variable does not count yields nothing; a path of a rule the library does not vouch
// for counts only when it leads into the user's own profile.
std::vector<std::string> resolve_rule_places(const CleanRule& rule, const RuleEngine& rules,
                                             const UserPlaces& user);

// Once per load: WARN "规则路径不在当前用户目录内且不是内置规则，已忽略: {id} {path}" for each path
// a rule the library does not vouch for resolves to outside the user's own profile.
void report_refused_rule_places(const RuleEngine& rules, const UserPlaces& user);

}  // namespace velmora::engine
