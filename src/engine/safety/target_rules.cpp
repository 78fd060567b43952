#include "engine/safety/target_rules.h"

#include <array>

#include "engine/clean/special_routines.h"
#include "engine/safety/cache_folder_names.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/scan/scan_model.h"
#include "platform/environment.h"
#include "utils/path_resolver.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

constexpr std::array<std::string_view, 3> kAnalysisIds = {"dir-space-info", "migrate-suggestion",
                                                          "pagefile-info"};
constexpr std::array<std::string_view, 2> kSingleFileIds = {"large-file", "duplicate-file"};
constexpr std::array<std::string_view, 3> kHeuristicIds = {"appdata-cache-scan", "program-cache-scan",
                                                           "drive-cache-scan"};

constexpr uint32_t kProgramCacheMinAgeDays = 7;

template <size_t N>
bool one_of(std::string_view id, const std::array<std::string_view, N>& list) {
    for (auto x : list)
        if (x == id) return true;
    return false;
}

std::string last_component_lower(std::string_view path) {
    auto parts = utils::winpath::components(path);
    return parts.empty() ? std::string() : utils::to_lower_unicode(std::string(parts.back()));
}

std::string env_or_empty(std::string_view name) {
    return platform::env_var(name).value_or(std::string());
}

std::string parent_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

bool strictly_below_any(std::string_view path, const std::vector<std::string>& bases) {
    const std::string p = utils::winpath::normalize_for_compare(path);
    for (const auto& base : bases) {
        if (base.empty()) continue;
        const std::string b = utils::winpath::normalize_for_compare(base);
        if (p.size() > b.size() + 1 && p.compare(0, b.size(), b) == 0 && p[b.size()] == '\\') return true;
    }
    return false;
}

// Where the heuristic search that reports this id looks, and the names it takes.
bool heuristic_cache_agrees(std::string_view id, std::string_view path) {
    const std::string name = last_component_lower(path);
    if (id == "appdata-cache-scan") {
        const std::string local = env_or_empty("LOCALAPPDATA");
        std::vector<std::string> roots = {env_or_empty("APPDATA")};
        if (!local.empty()) roots.push_back(parent_of(local));  // Local, LocalLow, Roaming
        return strictly_below_any(path, roots) && one_of(name, kAppDataCacheNames);
    }
    if (id == "program-cache-scan") {
        const std::vector<std::string> roots = {"C:\\Program Files", "C:\\Program Files (x86)",
                                                "C:\\ProgramData"};
        return strictly_below_any(path, roots) && one_of(name, kProgramCacheNames);
    }
    // drive-cache-scan: a folder below a drive other than the system drive.
    std::string system_drive = env_or_empty("SystemDrive");
    if (system_drive.empty()) system_drive = "C:";
    const auto parts = utils::winpath::components(path);
    if (parts.size() < 3 || parts[0].size() != 2 || parts[0][1] != ':') return false;
    if (utils::winpath::normalize_for_compare(parts[0]) ==
        utils::winpath::normalize_for_compare(system_drive))
        return false;
    return one_of(name, kDriveCacheNames);
}

bool library_rule_agrees(const CleanRule& rule, std::string_view path) {
    for (const auto& templ : rule.paths) {
        for (const auto& resolved : utils::resolve_rule_path(templ)) {
            if (path_is_at_or_below(path, resolved)) return true;
        }
    }
    return false;
}

const CleanRule* find_rule(const RuleEngine& rules, std::string_view id) {
    for (const auto& r : rules.rules())
        if (r.id == id) return &r;
    return nullptr;
}

TargetDecision refuse(std::string_view text) {
    return TargetDecision{std::nullopt, std::string(text)};
}

TargetDecision accept(TargetPlan plan) {
    return TargetDecision{plan, {}};
}

}  // namespace

bool path_is_at_or_below(std::string_view path, std::string_view base) {
    const std::string p = utils::winpath::normalize_for_compare(path);
    const std::string b = utils::winpath::normalize_for_compare(base);
    if (b.empty()) return false;
    if (p == b) return true;
    const std::string prefix = b.back() == '\\' ? b : b + "\\";
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0;
}

TargetClass classify_rule_id(std::string_view rule_id, std::string_view category, const RuleEngine& rules) {
    if (is_info_category(category) || one_of(rule_id, kAnalysisIds)) return TargetClass::Analysis;
    if (find_special_routine(rule_id)) return TargetClass::Special;
    if (is_system_location_id(rule_id)) return TargetClass::SystemLocation;
    if (one_of(rule_id, kSingleFileIds)) return TargetClass::SingleFile;
    if (rule_id == "empty-directory") return TargetClass::EmptyDirectory;
    if (one_of(rule_id, kHeuristicIds)) return TargetClass::HeuristicCache;
    if (rule_id == "installer-patch-cache") return TargetClass::GuardOnly;
    if (find_rule(rules, rule_id)) return TargetClass::LibraryRule;
    return TargetClass::Unknown;
}

bool is_known_rule_id(std::string_view rule_id, const RuleEngine& rules) {
    return classify_rule_id(rule_id, "", rules) != TargetClass::Unknown;
}

TargetDecision decide_target(const CleanTarget& target, const RuleEngine& rules,
                             std::optional<bool> is_directory) {
    const TargetClass kind = classify_rule_id(target.rule_id, target.category, rules);
    TargetPlan plan;
    plan.kind = kind;
    const bool exists = is_directory.has_value();
    switch (kind) {
        case TargetClass::Analysis: return refuse(kAnalysisRefusal);
        case TargetClass::Unknown: return refuse(kUnknownRuleRefusal);
        case TargetClass::Special:
        case TargetClass::GuardOnly: return accept(plan);
        case TargetClass::SystemLocation: {
            bool at_location = false;
            for (const auto& place : location_paths_for(target.rule_id, LocationBases::read()))
                at_location = at_location || utils::winpath::normalize_for_compare(place) ==
                                                 utils::winpath::normalize_for_compare(target.path);
            if (!at_location || (exists && !*is_directory)) return refuse(kMismatchRefusal);
            plan.contents_only = true;
            plan.user_temp_age = target.rule_id == "user-temp";
            return accept(plan);
        }
        case TargetClass::SingleFile:
            if (exists && *is_directory) return refuse(kMismatchRefusal);
            return accept(plan);
        case TargetClass::EmptyDirectory:
            if (exists && !*is_directory) return refuse(kMismatchRefusal);
            return accept(plan);
        case TargetClass::HeuristicCache:
            if (!heuristic_cache_agrees(target.rule_id, target.path) || (exists && !*is_directory))
                return refuse(kMismatchRefusal);
            if (target.rule_id == "program-cache-scan") plan.min_age_days = kProgramCacheMinAgeDays;
            return accept(plan);
        case TargetClass::LibraryRule:
            plan.rule = find_rule(rules, target.rule_id);
            if (!library_rule_agrees(*plan.rule, target.path)) return refuse(kMismatchRefusal);
            return accept(plan);
    }
    return refuse(kUnknownRuleRefusal);
}

}  // namespace velmora::engine
