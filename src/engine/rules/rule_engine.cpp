#include "engine/rules/rule_engine.h"

#include <array>
#include <utility>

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

Result<std::shared_ptr<const RuleEngine>> RuleEngine::load(std::string_view path, std::string_view text) {
    if (!platform::is_valid_utf8(text))
        return Error("文件内容不是有效的 UTF-8 文本").with_context("无法读取规则文件: " + std::string(path));
    auto db = parse_rule_database(text);
    if (!db.ok()) return std::move(db).error().with_context("解析规则文件 YAML 失败: " + std::string(path));
    if (auto valid = validate_rules(*db); !valid.ok()) return std::move(valid).error();
    const size_t count = db->rules.size();
    VLOG_INFO("规则库加载成功: 规则数=" + std::to_string(count), {"version", db->version},
              {"path", std::string(path)});
    auto engine = std::make_shared<const RuleEngine>(std::move(db->rules), db->version, db->updated_at);
    VLOG_INFO("规则引擎初始化完成: 规则数=" + std::to_string(count), {"version", engine->version()});
    return std::shared_ptr<const RuleEngine>(std::move(engine));
}

}  // namespace velmora::engine
