// Strict reading of the rule library's YAML text into a RuleDatabase.
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <limits>
#include <set>

#include "engine/rules/rule_engine.h"

namespace velmora::engine {
namespace {

// Thrown only inside this file; parse_rule_database turns it into an Error.
struct ReadError {
    std::string text;
};

std::string position(const YAML::Node& node) {
    const YAML::Mark m = node.Mark();
    if (m.is_null()) return {};
    return "第 " + std::to_string(m.line + 1) + " 行第 " + std::to_string(m.column + 1) + " 列";
}

[[noreturn]] void fail(const std::string& where, const YAML::Node& node, const std::string& what) {
    std::string text = where;
    const std::string pos = position(node);
    if (!pos.empty()) text += text.empty() ? pos : "（" + pos + "）";
    if (!text.empty()) text += ": ";
    throw ReadError{text + what};
}

bool is_plain(const YAML::Node& n) {
    return n.Tag() == "?";
}

// Every mapping of the document, at any depth, must name each key once.
void check_unique_keys(const YAML::Node& node) {
    if (node.IsMap()) {
        std::set<std::string> seen;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it->first.IsScalar() && !seen.insert(it->first.Scalar()).second)
                fail("", it->first, "字段 '" + it->first.Scalar() + "' 重复出现");
            check_unique_keys(it->second);
        }
    } else if (node.IsSequence()) {
        for (const auto& item : node) check_unique_keys(item);
    }
}

// One mapping being read, with the context its errors name ("rules[3]").
class MapReader {
public:
    MapReader(const YAML::Node& map, std::string where) : map_(map), where_(std::move(where)) {
        for (auto it = map_.begin(); it != map_.end(); ++it) {
            if (!it->first.IsScalar()) fail(where_, it->first, "映射的键必须是文本");
        }
    }

    // The value of `key`, or an undefined node when the key is absent.
    YAML::Node find(const char* key) const {
        for (auto it = map_.begin(); it != map_.end(); ++it) {
            if (it->first.Scalar() == key) return it->second;
        }
        return YAML::Node(YAML::NodeType::Undefined);
    }

    YAML::Node required(const char* key) const {
        YAML::Node v = find(key);
        if (!v.IsDefined()) fail(where_, map_, std::string("缺少必需字段 '") + key + "'");
        if (v.IsNull()) fail(where_, v, std::string("必需字段 '") + key + "' 不能为 null");
        return v;
    }

    // Present and not null, for optional keys; a key without value reads as absent.
    std::optional<YAML::Node> optional(const char* key) const {
        YAML::Node v = find(key);
        if (!v.IsDefined() || v.IsNull()) return std::nullopt;
        return v;
    }

    // Present, for keys with a default: null is not a value of theirs.
    std::optional<YAML::Node> with_default(const char* key) const {
        YAML::Node v = find(key);
        if (!v.IsDefined()) return std::nullopt;
        if (v.IsNull()) fail(where_, v, std::string("字段 '") + key + "' 不能为 null");
        return v;
    }

    std::string text(const char* key, const YAML::Node& v) const {
        if (!v.IsScalar()) fail(where_, v, std::string("字段 '") + key + "' 类型错误：应为文本");
        return v.Scalar();
    }

    std::vector<std::string> text_list(const char* key, const YAML::Node& v) const {
        if (!v.IsSequence()) fail(where_, v, std::string("字段 '") + key + "' 类型错误：应为文本列表");
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            if (!item.IsScalar())
                fail(where_, item, std::string("字段 '") + key + "' 的列表项类型错误：应为文本");
            out.push_back(item.Scalar());
        }
        return out;
    }

    // A plain (unquoted) non-negative integer: decimal, "0x…" or "0o…", optionally with "+".
    uint64_t unsigned_int(const char* key, const YAML::Node& v, uint64_t max) const {
        const std::string type_error = std::string("字段 '") + key + "' 类型错误：应为无符号整数";
        if (!v.IsScalar() || !(is_plain(v) || v.Tag() == "tag:yaml.org,2002:int"))
            fail(where_, v, type_error);
        std::string_view s = v.Scalar();
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
            base = s[1] == 'x' ? 16 : 8;
            s.remove_prefix(2);
        }
        if (s.empty()) fail(where_, v, type_error);
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc{} && end == s.data() + s.size() && value > max))
            fail(where_, v, std::string("字段 '") + key + "' 的取值 " + v.Scalar() + " 超出范围");
        if (ec != std::errc{} || end != s.data() + s.size()) fail(where_, v, type_error);
        return value;
    }

    bool boolean(const char* key, const YAML::Node& v) const {
        if (v.IsScalar() && (is_plain(v) || v.Tag() == "tag:yaml.org,2002:bool")) {
            const std::string& s = v.Scalar();
            if (s == "true" || s == "True" || s == "TRUE") return true;
            if (s == "false" || s == "False" || s == "FALSE") return false;
        }
        fail(where_, v, std::string("字段 '") + key + "' 类型错误：应为布尔值 true/false");
    }

    [[noreturn]] void bad_value(const YAML::Node& v, const std::string& what) const { fail(where_, v, what); }

private:
    const YAML::Node& map_;
    std::string where_;
};

CleanRule read_rule(const YAML::Node& node, size_t index) {
    const std::string where = "rules[" + std::to_string(index) + "]";
    if (!node.IsMap()) fail(where, node, "规则类型错误：应为映射");
    MapReader r(node, where);
    CleanRule rule;
    rule.id = r.text("id", r.required("id"));
    rule.name = r.text("name", r.required("name"));
    {
        YAML::Node v = r.required("category");
        const std::string s = r.text("category", v);
        auto c = parse_rule_category(s);
        if (!c)
            r.bad_value(v, "字段 'category' 的取值 '" + s +
                               "' 不合法（合法值: system_temp/app_cache/uninstall_residue/browser_cache/"
                               "large_file/log_files/dev_cache/updater_residual/other）");
        rule.category = *c;
    }
    if (auto v = r.optional("target_app")) rule.target_app = r.text("target_app", *v);
    rule.paths = r.text_list("paths", r.required("paths"));
    if (auto v = r.optional("file_patterns")) rule.file_patterns = r.text_list("file_patterns", *v);
    if (auto v = r.with_default("min_age_days"))
        rule.min_age_days =
            static_cast<uint32_t>(r.unsigned_int("min_age_days", *v, std::numeric_limits<uint32_t>::max()));
    {
        YAML::Node v = r.required("risk_level");
        const std::string s = r.text("risk_level", v);
        auto level = parse_risk_level(s);
        if (!level)
            r.bad_value(v, "字段 'risk_level' 的取值 '" + s + "' 不合法（合法值: safe/low/medium/high）");
        rule.risk_level = *level;
    }
    if (auto v = r.with_default("size_estimate")) rule.size_estimate = r.text("size_estimate", *v);
    if (auto v = r.optional("exclude_patterns")) rule.exclude_patterns = r.text_list("exclude_patterns", *v);
    if (auto v = r.optional("registry_keys_absent"))
        rule.registry_keys_absent = r.text_list("registry_keys_absent", *v);
    rule.description = r.text("description", r.required("description"));
    if (auto v = r.with_default("version_added")) rule.version_added = r.text("version_added", *v);
    if (auto v = r.with_default("version_updated")) rule.version_updated = r.text("version_updated", *v);
    if (auto v = r.optional("delete_mode")) rule.delete_mode = r.text("delete_mode", *v);
    if (auto v = r.optional("process_lock_check"))
        rule.process_lock_check = r.text_list("process_lock_check", *v);
    if (auto v = r.optional("regenerate")) rule.regenerate = r.text("regenerate", *v);
    if (auto v = r.optional("expected_size_ceiling_mb"))
        rule.expected_size_ceiling_mb =
            r.unsigned_int("expected_size_ceiling_mb", *v, std::numeric_limits<uint64_t>::max());
    if (auto v = r.optional("min_file_count"))
        rule.min_file_count =
            static_cast<uint32_t>(r.unsigned_int("min_file_count", *v, std::numeric_limits<uint32_t>::max()));
    if (auto v = r.optional("requires_admin")) rule.requires_admin = r.boolean("requires_admin", *v);
    return rule;
}

RuleDatabase read_database(const YAML::Node& root) {
    if (!root.IsMap()) fail("", root, "顶层类型错误：应为映射（version / updated_at / rules）");
    check_unique_keys(root);
    MapReader r(root, "");
    RuleDatabase db;
    db.version = r.text("version", r.required("version"));
    db.updated_at = r.text("updated_at", r.required("updated_at"));
    YAML::Node rules = r.required("rules");
    if (!rules.IsSequence()) fail("", rules, "字段 'rules' 类型错误：应为规则列表");
    db.rules.reserve(rules.size());
    size_t index = 0;
    for (const auto& item : rules) db.rules.push_back(read_rule(item, index++));
    return db;
}

}  // namespace

Result<RuleDatabase> parse_rule_database(std::string_view text) {
    try {
        const std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
        if (docs.empty()) return Error("文件中没有 YAML 文档");
        if (docs.size() > 1)
            return Error("文件应只包含一个 YAML 文档，实际有 " + std::to_string(docs.size()) + " 个");
        return read_database(docs.front());
    } catch (const ReadError& e) {
        return Error(e.text);
    } catch (const YAML::Exception& e) {
        std::string pos;
        if (!e.mark.is_null())
            pos = "第 " + std::to_string(e.mark.line + 1) + " 行第 " + std::to_string(e.mark.column + 1) +
                  " 列: ";
        return Error(pos + "YAML 语法错误: " + e.msg);
    } catch (const std::exception& e) {
        return Error(std::string("YAML 读取失败: ") + e.what());
    }
}

}  // namespace velmora::engine
