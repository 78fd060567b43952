// The rule library: its records, the YAML text they are stored in, validation, and the loaded,
// shared, immutable form (RuleEngine).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::engine {

// Ordered safe < low < medium < high.
enum class RiskLevel { Safe, Low, Medium, High };

enum class RuleCategory {
    SystemTemp,
    AppCache,
    UninstallResidue,
    BrowserCache,
    LargeFile,
    LogFiles,
    DevCache,
    UpdaterResidual,
    Other,
};

// "safe", "low", "medium", "high".
std::string_view risk_level_name(RiskLevel level);
std::optional<RiskLevel> parse_risk_level(std::string_view text);

// "system_temp", "app_cache", … exactly as stored in the file.
std::string_view rule_category_name(RuleCategory category);
std::optional<RuleCategory> parse_rule_category(std::string_view text);

struct CleanRule {
    std::string id;
    std::string name;
    RuleCategory category = RuleCategory::Other;
    std::optional<std::string> target_app;
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> file_patterns;
    uint32_t min_age_days = 0;
    RiskLevel risk_level = RiskLevel::Safe;
    std::string size_estimate;
    std::optional<std::vector<std::string>> exclude_patterns;
    std::optional<std::vector<std::string>> registry_keys_absent;
    std::string description;
    std::string version_added;
    std::string version_updated;
    std::optional<std::string> delete_mode;
    std::optional<std::vector<std::string>> process_lock_check;
    std::optional<std::string> regenerate;
    std::optional<uint64_t> expected_size_ceiling_mb;
    std::optional<uint32_t> min_file_count;
    std::optional<bool> requires_admin;
};

struct RuleDatabase {
    std::string version;
    std::string updated_at;
    std::vector<CleanRule> rules;
};

// Reads the library text: exactly one YAML document whose top level is a RuleDatabase.
// Strict: a missing required key, a key given twice in one mapping, a value of the wrong type
// (a quoted number where a number belongs, a list where a text belongs), an unknown risk level or
// category, or a second document rejects the whole text. Keys outside the format are ignored.
// Text fields take any scalar exactly as written: `version: 2.10` reads "2.10", `name: yes`
// reads "yes". `null` (or an empty value) is accepted only for optional keys.
Result<RuleDatabase> parse_rule_database(std::string_view text);

// The acceptance checks of a parsed library under the 10 % threshold. Logs the tolerated errors
// and the warnings (odd delete_mode / regenerate values, name patterns that do not compile);
// fails with the whole list when more than a tenth of the rules fail.
Status validate_rules(const RuleDatabase& db);

// A loaded library; immutable and shared by reference count.
// The largest rule file read; a larger one is not a rule file of ours.
inline constexpr uint64_t kRuleFileMaxBytes = 16 * 1024 * 1024;

class RuleEngine {
public:
    RuleEngine(std::vector<CleanRule> rules, std::string version, std::string updated_at)
        : rules_(std::move(rules)), version_(std::move(version)), updated_at_(std::move(updated_at)) {}

    const std::vector<CleanRule>& rules() const { return rules_; }
    const std::string& version() const { return version_; }
    const std::string& updated_at() const { return updated_at_; }

    // Checks that the rule file's bytes (read from `path`) are UTF-8 text, parses and validates
    // them and builds the engine, logging the load lines. Every failure is the content's.
    static Result<std::shared_ptr<const RuleEngine>> load(std::string_view path, std::string_view bytes);

private:
    std::vector<CleanRule> rules_;
    std::string version_;
    std::string updated_at_;
};

// Every rule whose category text equals `category` exactly, in list order.
std::vector<const CleanRule*> rules_by_category(const std::vector<CleanRule>& rules,
                                                std::string_view category);

}  // namespace velmora::engine
