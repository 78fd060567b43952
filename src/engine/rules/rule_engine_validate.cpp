// Acceptance checks of a parsed rule library, with the 10 % error threshold.
#include <string>
#include <unordered_set>

#include "engine/rules/rule_engine.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::rule_engine";

// Blank: nothing but white space (ASCII and the Unicode spaces, the ideographic one included).
bool is_blank(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        static constexpr std::string_view kSpaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                       "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                       "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                       "\u2029", "\u202F", "\u205F", "\u3000"};
        bool matched = false;
        for (std::string_view sp : kSpaces) {
            if (s.substr(i, sp.size()) == sp) {
                i += sp.size();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

// The first failing check of one rule, or nothing.
std::optional<std::string> check_rule(const CleanRule& rule) {
    if (is_blank(rule.id)) return "规则 id 不能为空";
    if (rule.paths.empty()) return "规则 '" + rule.id + "' 的 paths 列表不能为空";
    for (size_t i = 0; i < rule.paths.size(); ++i) {
        if (is_blank(rule.paths[i]))
            return "规则 '" + rule.id + "' 的 paths[" + std::to_string(i) + "] 不能为空字符串";
    }
    if (rule.risk_level == RiskLevel::High && is_blank(rule.description))
        return "高风险规则 '" + rule.id + "' 必须有非空的 description";
    return std::nullopt;
}

void warn_odd_values(const CleanRule& rule) {
    if (rule.delete_mode && *rule.delete_mode != "permanent" && *rule.delete_mode != "recycle" &&
        *rule.delete_mode != "reboot_pending") {
        VLOG_WARN("规则的 delete_mode 取值非法（合法值: permanent/recycle/reboot_pending），已忽略",
                  {"rule_id", rule.id}, {"value", *rule.delete_mode});
    }
    if (rule.regenerate && *rule.regenerate != "auto" && *rule.regenerate != "never") {
        VLOG_WARN("规则的 regenerate 取值非法（合法值: auto/never），已忽略", {"rule_id", rule.id},
                  {"value", *rule.regenerate});
    }
    // A name pattern that does not compile matches nothing; say so, since the rule then finds
    // less than its author meant.
    auto warn_patterns = [&rule](const std::optional<std::vector<std::string>>& texts, std::string_view key) {
        if (!texts) return;
        for (const auto& text : *texts) {
            if (!utils::NamePattern::compile(text).valid()) {
                VLOG_WARN("规则的 " + std::string(key) + " 含无法解析的模式，该模式不匹配任何文件",
                          {"rule_id", rule.id}, {"pattern", text});
            }
        }
    };
    warn_patterns(rule.file_patterns, "file_patterns");
    warn_patterns(rule.exclude_patterns, "exclude_patterns");
}

}  // namespace

Status validate_rules(const RuleDatabase& db) {
    if (is_blank(db.version)) return Error("规则文件校验失败: version 字段不能为空");
    if (db.rules.empty()) return Error("规则文件校验失败: rules 列表不能为空");

    std::vector<std::string> errors;
    std::unordered_set<std::string> seen_ids;
    seen_ids.reserve(db.rules.size());
    size_t failing = 0;
    for (const auto& rule : db.rules) {
        bool failed = false;
        if (auto problem = check_rule(rule)) {
            errors.push_back(std::move(*problem));
            failed = true;
        } else {
            warn_odd_values(rule);
        }
        if (!seen_ids.insert(rule.id).second) {
            errors.push_back("规则 ID 重复: '" + rule.id + "'");
            failed = true;
        }
        if (failed) ++failing;
    }

    if (!errors.empty()) {
        const double ratio = static_cast<double>(failing) / static_cast<double>(db.rules.size());
        if (ratio > 0.1) {
            std::string details;
            for (size_t i = 0; i < errors.size(); ++i) {
                if (i) details += '\n';
                details += errors[i];
            }
            return Error("规则文件校验失败: " + std::to_string(failing) + "/" +
                         std::to_string(db.rules.size()) +
                         " 条规则未通过校验（超过 10% 阈值）。\n错误详情:\n" + details);
        }
        for (const auto& e : errors) VLOG_WARN("规则校验警告", {"error", e});
    }
    return ok_status();
}

}  // namespace velmora::engine
