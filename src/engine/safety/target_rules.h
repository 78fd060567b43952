// What an item's rule id allows at its path: the one admission test of scanning and cleaning.
// The rule id decides how a target is cleaned, so the id and the path must agree before anything
// runs, and a scan offers only what passes the same test: a fixed location's id acts only at its
// location, a library rule only under its own paths and only for the categories a scanner
// reports, a single-file id only on a file where its scanner looks, an empty folder only where
// removing it breaks nothing, analysis items never. Every id a scanner reports has its class here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/rules/rule_engine.h"

namespace velmora::engine {

class SafetyGuard;

enum class TargetClass {
    Special,         // a routine of its own (special_routines.h)
    Analysis,        // information only: never cleaned
    SystemLocation,  // one of the system scanner's ruleless locations: its contents
    LibraryRule,     // a rule of the library: its delete mode, filter and process check
    SingleFile,      // large-file, duplicate-file: one file
    EmptyDirectory,  // removed only while empty
    HeuristicCache,  // a cache folder found by name: its tree
    FixedLocation,   // a known id of one fixed place without a routine of its own
    Unknown,
};

// An item as scanned or chosen: its rule id, its category and its path.
struct TargetRef {
    std::string_view rule_id;
    std::string_view category;
    std::string_view path;
};

// True for the ids with a clean routine of their own (exact ids and the "registry" prefix).
bool is_special_rule_id(std::string_view rule_id);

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
    std::string refusal;  // one of the refusal texts below
};

// `is_directory` is what the path is now (following links), none when it does not exist. The
// guard supplies the protected places a library rule's resolved path must not contain, and the
// profiles whose private folders no id found by place may reach (kPrivateFolderRefusal).
TargetDecision decide_target(const TargetRef& target, const RuleEngine& rules,
                             std::optional<bool> is_directory, const SafetyGuard& guard);

inline constexpr std::string_view kAnalysisRefusal = "分析类条目不参与清理，已跳过";
inline constexpr std::string_view kMismatchRefusal = "清理目标与规则不符，拒绝删除";
inline constexpr std::string_view kUnknownRuleRefusal = "未知的清理规则，拒绝删除";
inline constexpr std::string_view kResidueInstalledRefusal = "残留目录仍属于已安装的程序，拒绝删除";
inline constexpr std::string_view kPrivateFolderRefusal = "路径位于用户的个人文件夹内，拒绝删除";

// True when `path` is `base` or lies below it (compared as the guard compares paths).
bool path_is_at_or_below(std::string_view path, std::string_view base);

// The place tests of the single-file and empty-folder ids, as their scanners look.
// large-file: on its drive outside the file scan's skip prefixes (its allowed prefixes
// excepted), not of an excluded extension.
bool large_file_place_ok(std::string_view path);
// duplicate-file: below the profile, within the duplicate walk's depth, no excluded folder name.
bool duplicate_place_ok(std::string_view path);
// empty-directory: not below a skip prefix, no component starting with ".", not a system
// location, temp, application-data or profile folder nor an ancestor of one, not a profile or a
// shell folder of a profile.
bool empty_directory_place_ok(std::string_view path);

}  // namespace velmora::engine
