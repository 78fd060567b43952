#include "engine/rules/rule_engine.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "engine/rules/builtin_rules.h"
#include "platform/file_system.h"
#include "platform/unicode.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::rule_engine";

constexpr std::array<std::pair<RiskLevel, std::string_view>, 4> kRiskNames{{
    {RiskLevel::Safe, "safe"},
    {RiskLevel::Low, "low"},
    {RiskLevel::Medium, "medium"},
    {RiskLevel::High, "high"},
}};

constexpr std::array<std::pair<RuleCategory, std::string_view>, 9> kCategoryNames{{
    {RuleCategory::SystemTemp, "system_temp"},
    {RuleCategory::AppCache, "app_cache"},
    {RuleCategory::UninstallResidue, "uninstall_residue"},
    {RuleCategory::BrowserCache, "browser_cache"},
    {RuleCategory::LargeFile, "large_file"},
    {RuleCategory::LogFiles, "log_files"},
    {RuleCategory::DevCache, "dev_cache"},
    {RuleCategory::UpdaterResidual, "updater_residual"},
    {RuleCategory::Other, "other"},
}};

// The compiled-in library, parsed once; empty should its text not parse.
const std::vector<CleanRule>& builtin_rules() {
    static const std::vector<CleanRule> rules = [] {
        auto db = parse_rule_database(builtin_rules_text());
        return db.ok() ? std::move(db->rules) : std::vector<CleanRule>{};
    }();
    return rules;
}

// For each rule, whether the compiled-in library holds a rule that steers alike.
std::vector<bool> builtin_counterparts(const std::vector<CleanRule>& rules) {
    std::unordered_map<std::string_view, std::vector<const CleanRule*>> by_id;
    for (const auto& builtin : builtin_rules()) by_id[builtin.id].push_back(&builtin);
    std::vector<bool> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        bool alike = false;
        if (auto it = by_id.find(rule.id); it != by_id.end())
            for (const CleanRule* builtin : it->second) alike = alike || steers_alike(rule, *builtin);
        out.push_back(alike);
    }
    return out;
}

}  // namespace

std::string_view risk_level_name(RiskLevel level) {
    for (const auto& [v, n] : kRiskNames)
        if (v == level) return n;
    return "safe";
}

std::optional<RiskLevel> parse_risk_level(std::string_view text) {
    for (const auto& [v, n] : kRiskNames)
        if (n == text) return v;
    return std::nullopt;
}

std::string_view rule_category_name(RuleCategory category) {
    for (const auto& [v, n] : kCategoryNames)
        if (v == category) return n;
    return "other";
}

std::optional<RuleCategory> parse_rule_category(std::string_view text) {
    for (const auto& [v, n] : kCategoryNames)
        if (n == text) return v;
    return std::nullopt;
}

std::vector<const CleanRule*> rules_by_category(const std::vector<CleanRule>& rules,
                                                std::string_view category) {
    std::vector<const CleanRule*> out;
    for (const auto& rule : rules) {
        if (rule_category_name(rule.category) == category) out.push_back(&rule);
    }
    return out;
}

bool steers_alike(const CleanRule& rule, const CleanRule& other) {
    return rule.id == other.id && rule.category == other.category && rule.paths == other.paths &&
           rule.file_patterns == other.file_patterns && rule.exclude_patterns == other.exclude_patterns &&
           rule.min_age_days == other.min_age_days && rule.delete_mode == other.delete_mode &&
           rule.risk_level == other.risk_level && rule.registry_keys_absent == other.registry_keys_absent;
}

bool RuleEngine::vouches_for(const CleanRule& rule) const {
    if (!vouched_) return true;
    const auto* first = rules_.data();
    if (&rule < first || &rule >= first + rules_.size()) return false;
    return (*vouched_)[static_cast<size_t>(&rule - first)];
}

Result<std::shared_ptr<const RuleEngine>> RuleEngine::load(std::string_view path, std::string_view text) {
    if (!platform::is_valid_utf8(text))
        return Error("文件内容不是有效的 UTF-8 文本").with_context("无法读取规则文件: " + std::string(path));
    auto db = parse_rule_database(text);
    if (!db.ok()) return std::move(db).error().with_context("解析规则文件 YAML 失败: " + std::string(path));
    if (auto valid = validate_rules(*db); !valid.ok()) return std::move(valid).error();
    const size_t count = db->rules.size();
    VLOG_INFO("规则库加载成功: 规则数=" + std::to_string(count), {"version", db->version},
              {"path", std::string(path)});
    auto engine = std::make_shared<RuleEngine>(std::move(db->rules), db->version, db->updated_at);
    engine->vouched_ = builtin_counterparts(engine->rules());
    VLOG_INFO("规则引擎初始化完成: 规则数=" + std::to_string(count), {"version", engine->version()});
    return std::shared_ptr<const RuleEngine>(std::move(engine));
}

}  // namespace velmora::engine
