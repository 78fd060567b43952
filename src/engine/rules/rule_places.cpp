#include "engine/rules/rule_places.h"

#include "engine/safety/user_places.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::rule_places";

// Every path the rule's templates resolve to now, with the user's places as variables.
template <typename Visit>
void each_resolved(const CleanRule& rule, const UserPlaces& user, Visit&& visit) {
    const utils::TemplateVariables variables = user_variables(user);
    for (const auto& path_template : rule.paths)
        for (auto& path : utils::resolve_rule_path(path_template, variables)) visit(std::move(path));
}

}  // namespace

std::vector<std::string> resolve_rule_places(const CleanRule& rule, const RuleEngine& rules,
                                             const UserPlaces& user) {
    const bool vouched = rules.vouches_for(rule);
    std::vector<std::string> out;
    each_resolved(rule, user, [&](std::string path) {
        if (vouched || user.leads_into_own_profile(path)) out.push_back(std::move(path));
    });
    return out;
}

void report_refused_rule_places(const RuleEngine& rules, const UserPlaces& user) {
    for (const auto& rule : rules.rules()) {
        if (rules.vouches_for(rule)) continue;
        each_resolved(rule, user, [&](const std::string& path) {
            if (!user.leads_into_own_profile(path))
                VLOG_WARN(std::string(kRefusedRulePathWarning) + rule.id + " " + path);
        });
    }
}

}  // namespace velmora::engine
