#include "engine/safety/target_rules.h"

#include <algorithm>
#include <array>

#include "engine/safety/cache_search_places.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/scan/duplicate_scanner.h"
#include "engine/scan/file_scanner.h"
#include "engine/scan/scan_model.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "utils/path_resolver.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

using utils::winpath::normalize_for_compare;

constexpr std::array<std::string_view, 3> kAnalysisIds = {"dir-space-info", "migrate-suggestion",
                                                          "pagefile-info"};
constexpr std::array<std::string_view, 2> kSingleFileIds = {"large-file", "duplicate-file"};
constexpr std::array<std::string_view, 3> kHeuristicIds = {"appdata-cache-scan", "program-cache-scan",
                                                           "drive-cache-scan"};
// The ids with a clean routine of their own; "registry" also stands for every id it begins.
constexpr std::array<std::string_view, 15> kSpecialIds = {"recycle-bin",
                                                          "hibernation-file",
                                                          "system-event-logs",
                                                          "thumbnail-cache",
                                                          "windows-old",
                                                          "windows-upgrade-temp",
                                                          "memory-dump",
                                                          "minidump",
                                                          "winsxs-component-store",
                                                          "vss-delete-old",
                                                          "windows-update-download",
                                                          "delivery-optimization",
                                                          "vss-resize-quota",
                                                          "orphan-profile",
                                                          "download-file"};
constexpr std::string_view kSpecialPrefix = "registry";
// The library categories some scanner reports: the application-cache scanner's four and the
// registry scanner's leftovers of uninstalled programs.
constexpr std::array<RuleCategory, 5> kOfferedCategories = {
    RuleCategory::AppCache, RuleCategory::BrowserCache, RuleCategory::DevCache, RuleCategory::UpdaterResidual,
    RuleCategory::UninstallResidue};

// The one fixed place of "installer-patch-cache" (below the Windows folder).
constexpr std::string_view kPatchCacheSuffix = "\\Installer\\$PatchCache$";

constexpr uint32_t kProgramCacheMinAgeDays = 7;

// The folders of a profile and of the shared profile whose removal breaks libraries and the
// programs that save there (lower case).
constexpr std::array<std::string_view, 14> kShellFolders = {
    "desktop",  "documents", "downloads",   "music",    "pictures",   "videos",   "favorites",
    "contacts", "links",     "saved games", "searches", "3d objects", "onedrive", "appdata"};
constexpr std::array<std::string_view, 3> kAppDataFolders = {"local", "locallow", "roaming"};
constexpr std::array<std::string_view, 7> kPublicFolders = {"desktop",  "documents", "downloads", "music",
                                                            "pictures", "videos",    "libraries"};

template <typename List, typename T>
bool one_of(const T& value, const List& list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string env_or_empty(std::string_view name) {
    return platform::env_var(name).value_or(std::string());
}

std::string parent_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// The components of `path` below `base` (lower case), none when it is not at or below it.
std::optional<std::vector<std::string>> below(std::string_view path, std::string_view base) {
    if (base.empty() || !path_is_at_or_below(path, base)) return std::nullopt;
    const std::string p = normalize_for_compare(path);
    const size_t skip = utils::winpath::components(normalize_for_compare(base)).size();
    auto parts = utils::winpath::components(p);
    std::vector<std::string> out;
    for (size_t i = skip; i < parts.size(); ++i) out.emplace_back(parts[i]);
    return out;
}

// Where the heuristic search that reports this id looks, and the names it takes.
bool heuristic_cache_agrees(std::string_view id, std::string_view path) {
    const auto search = cache_search_of(id);
    return search && cache_search_takes(*search, path, CacheSearchRoots::read());
}

// The path lies at or below one of the rule's paths resolved now; a resolved path that is a
// drive root or contains a protected place takes nothing.
bool library_rule_agrees(const CleanRule& rule, std::string_view path, const SafetyGuard& guard) {
    for (const auto& templ : rule.paths) {
        for (const auto& resolved : utils::resolve_rule_path(templ)) {
            if (guard.is_protected_ancestor(resolved)) continue;
            if (path_is_at_or_below(path, resolved)) return true;
        }
    }
    return false;
}

// A leftover folder is one only while none of the rule's registry keys exists.
bool residue_still_installed(const CleanRule& rule) {
    for (const auto& key : *rule.registry_keys_absent)
        if (platform::open_registry_key(platform::RegistryRoot::LocalMachine, key)) return true;
    return false;
}

bool at_fixed_location(std::string_view id, std::string_view path) {
    std::vector<std::string> places;
    if (id == "installer-patch-cache") {
        const std::string root = env_or_empty("SystemRoot");
        if (!root.empty()) places.push_back(root + std::string(kPatchCacheSuffix));
    } else {
        places = location_paths_for(id, LocationBases::read());
    }
    const std::string given = normalize_for_compare(path);
    for (const auto& place : places)
        if (normalize_for_compare(place) == given) return true;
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

std::string drive_of(std::string_view path) {
    const auto parts = utils::winpath::components(path);
    if (parts.empty() || !utils::winpath::is_bare_drive(parts[0])) return {};
    return std::string(parts[0]);
}

bool below_skip_prefix(std::string_view path, const std::string& drive) {
    const std::string p = normalize_for_compare(path);
    for (const auto& prefix : file_scan_skip_prefixes(drive))
        if (p.starts_with(normalize_for_compare(prefix))) return true;
    return false;
}

// The places a missing or removed folder breaks: the system locations and the temp,
// application-data and profile folders the environment names.
std::vector<std::string> kept_places() {
    std::vector<std::string> out;
    const LocationBases bases = LocationBases::read();
    for (const auto& l : system_locations())
        if (!bases.of(l.base).empty()) out.push_back(location_path(l, bases));
    for (const char* name : {"TEMP", "TMP", "APPDATA", "LOCALAPPDATA", "USERPROFILE"})
        if (auto v = env_or_empty(name); !v.empty()) out.push_back(v);
    return out;
}

// The folders holding the profiles: where the user's profile lies, and the system drive's Users.
std::vector<std::string> profiles_folders() {
    std::vector<std::string> out;
    if (auto profile = env_or_empty("USERPROFILE"); !profile.empty()) out.push_back(parent_of(profile));
    std::string drive = env_or_empty("SystemDrive");
    if (drive.empty()) drive = "C:";
    out.push_back(drive + "\\Users");
    return out;
}

}  // namespace

bool is_special_rule_id(std::string_view rule_id) {
    return one_of(rule_id, kSpecialIds) || rule_id.starts_with(kSpecialPrefix);
}

bool path_is_at_or_below(std::string_view path, std::string_view base) {
    const std::string p = normalize_for_compare(path);
    const std::string b = normalize_for_compare(base);
    if (b.empty()) return false;
    if (p == b) return true;
    const std::string prefix = b.back() == '\\' ? b : b + "\\";
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0;
}

bool large_file_place_ok(std::string_view path) {
    const std::string drive = drive_of(path);
    if (drive.empty()) return false;
    if (below_skip_prefix(path, drive)) {
        bool allowed = false;
        for (const auto& prefix : file_scan_allowed_prefixes(drive))
            allowed = allowed || (path_is_at_or_below(path, prefix) &&
                                  normalize_for_compare(path) != normalize_for_compare(prefix));
        if (!allowed) return false;
    }
    const auto parts = utils::winpath::components(path);
    return !FileScanner(drive).has_excluded_extension(parts.back());
}

bool duplicate_place_ok(std::string_view path) {
    auto rel = below(path, env_or_empty("USERPROFILE"));
    if (!rel || rel->empty() || rel->size() > duplicates::kWalkDepth) return false;
    std::string rest;
    for (const auto& part : *rel) rest += "\\" + part;
    return !duplicates::has_excluded_component(rest);
}

bool empty_directory_place_ok(std::string_view path) {
    const std::string drive = drive_of(path);
    if (drive.empty() || below_skip_prefix(path, drive)) return false;
    for (auto part : utils::winpath::components(path))
        if (part.starts_with('.')) return false;
    for (const auto& place : kept_places())
        if (path_is_at_or_below(place, path)) return false;  // the place itself or an ancestor
    for (const auto& folder : profiles_folders()) {
        auto rel = below(path, folder);
        if (!rel) continue;
        if (rel->size() <= 1) return false;  // the profiles folder, a profile
        const std::string& name = (*rel)[1];
        if (rel->size() == 2 &&
            (one_of(name, kShellFolders) || ((*rel)[0] == "public" && one_of(name, kPublicFolders))))
            return false;
        if (rel->size() == 3 && name == "appdata" && one_of((*rel)[2], kAppDataFolders)) return false;
    }
    return true;
}

TargetClass classify_rule_id(std::string_view rule_id, std::string_view category, const RuleEngine& rules) {
    if (is_info_category(category) || one_of(rule_id, kAnalysisIds)) return TargetClass::Analysis;
    if (is_special_rule_id(rule_id)) return TargetClass::Special;
    if (is_system_location_id(rule_id)) return TargetClass::SystemLocation;
    if (one_of(rule_id, kSingleFileIds)) return TargetClass::SingleFile;
    if (rule_id == "empty-directory") return TargetClass::EmptyDirectory;
    if (one_of(rule_id, kHeuristicIds)) return TargetClass::HeuristicCache;
    if (rule_id == "installer-patch-cache") return TargetClass::FixedLocation;
    if (find_rule(rules, rule_id)) return TargetClass::LibraryRule;
    return TargetClass::Unknown;
}

bool is_known_rule_id(std::string_view rule_id, const RuleEngine& rules) {
    return classify_rule_id(rule_id, "", rules) != TargetClass::Unknown;
}

namespace {

// The agreement of the id's class with the path.
TargetDecision decide_by_class(const TargetRef& target, const RuleEngine& rules,
                               std::optional<bool> is_directory, const SafetyGuard& guard) {
    const TargetClass kind = classify_rule_id(target.rule_id, target.category, rules);
    TargetPlan plan;
    plan.kind = kind;
    const bool exists = is_directory.has_value();
    switch (kind) {
        case TargetClass::Analysis: return refuse(kAnalysisRefusal);
        case TargetClass::Unknown: return refuse(kUnknownRuleRefusal);
        case TargetClass::Special: return accept(plan);
        case TargetClass::FixedLocation:
            if (!at_fixed_location(target.rule_id, target.path) || (exists && !*is_directory))
                return refuse(kMismatchRefusal);
            return accept(plan);
        case TargetClass::SystemLocation:
            if (!at_fixed_location(target.rule_id, target.path) || (exists && !*is_directory))
                return refuse(kMismatchRefusal);
            plan.contents_only = true;
            plan.user_temp_age = target.rule_id == "user-temp";
            return accept(plan);
        case TargetClass::SingleFile: {
            if (exists && *is_directory) return refuse(kMismatchRefusal);
            const bool place = target.rule_id == "large-file" ? large_file_place_ok(target.path)
                                                              : duplicate_place_ok(target.path);
            if (!place) return refuse(kMismatchRefusal);
            return accept(plan);
        }
        case TargetClass::EmptyDirectory:
            if ((exists && !*is_directory) || !empty_directory_place_ok(target.path))
                return refuse(kMismatchRefusal);
            return accept(plan);
        case TargetClass::HeuristicCache:
            if (!heuristic_cache_agrees(target.rule_id, target.path) || (exists && !*is_directory))
                return refuse(kMismatchRefusal);
            if (target.rule_id == "program-cache-scan") plan.min_age_days = kProgramCacheMinAgeDays;
            return accept(plan);
        case TargetClass::LibraryRule: {
            plan.rule = find_rule(rules, target.rule_id);
            const CleanRule& rule = *plan.rule;
            if (!one_of(rule.category, kOfferedCategories)) return refuse(kMismatchRefusal);
            if (rule.category == RuleCategory::UninstallResidue &&
                (!rule.registry_keys_absent || rule.registry_keys_absent->empty()))
                return refuse(kMismatchRefusal);
            if (!library_rule_agrees(rule, target.path, guard)) return refuse(kMismatchRefusal);
            if (rule.category == RuleCategory::UninstallResidue && residue_still_installed(rule))
                return refuse(kResidueInstalledRefusal);
            return accept(plan);
        }
    }
    return refuse(kUnknownRuleRefusal);
}

}  // namespace

TargetDecision decide_target(const TargetRef& target, const RuleEngine& rules,
                             std::optional<bool> is_directory, const SafetyGuard& guard) {
    TargetDecision decision = decide_by_class(target, rules, is_directory, guard);
    // What a scan finds by place leaves every account's own files and keys alone, as the guard
    // keeps the current user's.
    if (decision.plan) {
        const TargetClass kind = decision.plan->kind;
        const bool by_place = kind == TargetClass::SingleFile || kind == TargetClass::EmptyDirectory ||
                              kind == TargetClass::HeuristicCache || kind == TargetClass::LibraryRule;
        if (by_place && guard.profiles().holds_private_folder(target.path))
            return refuse(kPrivateFolderRefusal);
    }
    return decision;
}

}  // namespace velmora::engine
