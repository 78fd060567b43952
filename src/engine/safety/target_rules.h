// What a clean target's rule id allows at its path. The rule id decides how a target is
// cleaned, so the id and the path must agree before anything runs: a fixed location's id acts
// only at its location, a library rule only under its own paths, a single-file id only on a
// file, analysis items never. Every id a scanner reports has its class here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/clean/clean_model.h"
#include "engine/rules/rule_engine.h"

namespace velmora::engine {

enum class TargetClass {
    Special,         // a routine of its own (special_routines.h)
    Analysis,        // information only: never cleaned
    SystemLocation,  // one of the system scanner's ruleless locations: its contents
    LibraryRule,     // a rule of the library: its delete mode, filter and process check
    SingleFile,      // large-file, duplicate-file: one file
    EmptyDirectory,  // removed only while empty
    HeuristicCache,  // a cache folder found by name: its tree
    GuardOnly,       // known id without rule or location of its own: the safety guard decides
    Unknown,
};

// The class of a rule id (and the target's category, for analysis items).
TargetClass classify_rule_id(std::string_view rule_id, std::string_view category, const RuleEngine& rules);

// Ids of the table, by class, for tests that check every id a scan reports.
bool is_known_rule_id(std::string_view rule_id, const RuleEngine& rules);

// How a target that passed the agreement test is cleaned.
struct TargetPlan {
    TargetClass kind = TargetClass::Unknown;
    const CleanRule* rule = nullptr;  // LibraryRule
    bool contents_only = false;       // the folder itself stays (system locations)
    bool user_temp_age = false;       // only files old enough by the user-temp test
    uint32_t min_age_days = 0;        // heuristic caches measured by age
};

// The agreement test. On refusal: the warning text to log (the target is then skipped as
// system_protected, untouched).
struct TargetDecision {
    std::optional<TargetPlan> plan;
    std::string refusal;  // "分析类条目不参与清理，已跳过", "清理目标与规则不符，拒绝删除",
                          // "未知的清理规则，拒绝删除"
};

// `is_directory` is what the path is now (following links), none when it does not exist.
TargetDecision decide_target(const CleanTarget& target, const RuleEngine& rules,
                             std::optional<bool> is_directory);

inline constexpr std::string_view kAnalysisRefusal = "分析类条目不参与清理，已跳过";
inline constexpr std::string_view kMismatchRefusal = "清理目标与规则不符，拒绝删除";
inline constexpr std::string_view kUnknownRuleRefusal = "未知的清理规则，拒绝删除";

// True when `path` is `base` or lies below it (compared as the guard compares paths).
bool path_is_at_or_below(std::string_view path, std::string_view base);

}  // namespace velmora::engine
