// Reading the rule library text: accepted and rejected documents, with the rejection texts.
#include <gtest/gtest.h>

#include "engine/rules/rule_engine.h"

namespace velmora::engine {
namespace {

// A complete minimal rule; `extra` lines are appended to its mapping.
std::string doc_with_rule(const std::string& extra = "",
                          const std::string& description_line = "    description: \"说明\"\n") {
    return "# 注释\n"
           "version: \"2.1.0\"\n"
           "updated_at: \"2026-09-05T23:00:00+08:00\"\n"
           "rules:\n"
           "  - id: r1\n"
           "    name: \"规则一\"\n"
           "    category: app_cache\n"
           "    paths:\n"
           "      - \"%LocalAppData%\\\\Temp\"\n"
           "    risk_level: safe\n" +
           description_line + extra;
}

TEST(RuleYaml, MinimalRuleTakesEveryDefault) {
    auto db = parse_rule_database(doc_with_rule());
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    EXPECT_EQ(db->version, "2.1.0");
    EXPECT_EQ(db->updated_at, "2026-09-05T23:00:00+08:00");
    ASSERT_EQ(db->rules.size(), 1u);
    const CleanRule& r = db->rules[0];
    EXPECT_EQ(r.id, "r1");
    EXPECT_EQ(r.name, "规则一");
    EXPECT_EQ(r.category, RuleCategory::AppCache);
    EXPECT_EQ(r.paths, std::vector<std::string>{"%LocalAppData%\\Temp"});
    EXPECT_EQ(r.risk_level, RiskLevel::Safe);
    EXPECT_EQ(r.description, "说明");
    EXPECT_FALSE(r.target_app);
    EXPECT_FALSE(r.file_patterns);
    EXPECT_FALSE(r.exclude_patterns);
    EXPECT_FALSE(r.registry_keys_absent);
    EXPECT_FALSE(r.delete_mode);
    EXPECT_FALSE(r.process_lock_check);
    EXPECT_FALSE(r.regenerate);
    EXPECT_FALSE(r.expected_size_ceiling_mb);
    EXPECT_FALSE(r.min_file_count);
    EXPECT_FALSE(r.requires_admin);
    EXPECT_EQ(r.min_age_days, 0u);
    EXPECT_EQ(r.size_estimate, "");
    EXPECT_EQ(r.version_added, "");
    EXPECT_EQ(r.version_updated, "");
}

TEST(RuleYaml, EveryKeyRead) {
    auto db =
        parse_rule_database(doc_with_rule("    target_app: WeChat\n"
                                          "    file_patterns: [\"*.log\", \"[0-9]*\"]\n"
                                          "    min_age_days: 30\n"
                                          "    size_estimate: flat\n"
                                          "    exclude_patterns:\n      - \"*.db\"\n"
                                          "    registry_keys_absent:\n      - \"SOFTWARE\\\\Kingsoft\"\n"
                                          "    version_added: \"2.0.0\"\n"
                                          "    version_updated: 2.1.0\n"
                                          "    delete_mode: reboot_pending\n"
                                          "    process_lock_check:\n      - Weixin.exe\n"
                                          "    regenerate: auto\n"
                                          "    expected_size_ceiling_mb: 18446744073709551615\n"
                                          "    min_file_count: 0x10\n"
                                          "    requires_admin: true\n"
                                          "    some_future_key: {nested: [1, 2]}\n"));
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    const CleanRule& r = db->rules[0];
    EXPECT_EQ(r.target_app, "WeChat");
    EXPECT_EQ(r.file_patterns, (std::vector<std::string>{"*.log", "[0-9]*"}));
    EXPECT_EQ(r.min_age_days, 30u);
    EXPECT_EQ(r.size_estimate, "flat");
    EXPECT_EQ(r.exclude_patterns, std::vector<std::string>{"*.db"});
    EXPECT_EQ(r.registry_keys_absent, std::vector<std::string>{"SOFTWARE\\Kingsoft"});
    EXPECT_EQ(r.version_added, "2.0.0");
    EXPECT_EQ(r.version_updated, "2.1.0");
    EXPECT_EQ(r.delete_mode, "reboot_pending");
    EXPECT_EQ(r.process_lock_check, std::vector<std::string>{"Weixin.exe"});
    EXPECT_EQ(r.regenerate, "auto");
    EXPECT_EQ(r.expected_size_ceiling_mb, 18446744073709551615ull);
    EXPECT_EQ(r.min_file_count, 16u);
    EXPECT_EQ(r.requires_admin, true);
}

// Plain scalars that look like numbers or booleans are read into text fields exactly as written.
TEST(RuleYaml, PlainScalarsInTextFieldsKeepTheirSpelling) {
    const std::string text =
        "version: 2.10\n"
        "updated_at: 2026-09-05\n"
        "rules:\n"
        "  - id: 007\n"
        "    name: yes\n"
        "    category: app_cache\n"
        "    target_app: 1e3\n"
        "    paths: [0x1F]\n"
        "    risk_level: safe\n"
        "    description: false\n"
        "    version_added: 2.0\n";
    auto db = parse_rule_database(text);
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    EXPECT_EQ(db->version, "2.10");
    EXPECT_EQ(db->updated_at, "2026-09-05");
    const CleanRule& r = db->rules[0];
    EXPECT_EQ(r.id, "007");
    EXPECT_EQ(r.name, "yes");
    EXPECT_EQ(r.target_app, "1e3");
    EXPECT_EQ(r.paths, std::vector<std::string>{"0x1F"});
    EXPECT_EQ(r.description, "false");
    EXPECT_EQ(r.version_added, "2.0");
}

TEST(RuleYaml, NullAndMissingOptionalListsAreTheSame) {
    for (const std::string& extra :
         {std::string("    file_patterns: null\n"), std::string("    file_patterns: ~\n"),
          std::string("    file_patterns:\n"), std::string()}) {
        auto db = parse_rule_database(doc_with_rule(extra));
        ASSERT_TRUE(db.ok()) << extra << db.error().full_text();
        EXPECT_FALSE(db->rules[0].file_patterns) << extra;
    }
    auto empty = parse_rule_database(doc_with_rule("    file_patterns: []\n"));
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->rules[0].file_patterns);
    EXPECT_TRUE(empty->rules[0].file_patterns->empty());
}

TEST(RuleYaml, QuotedTextsAndComments) {
    auto db = parse_rule_database(
        doc_with_rule("    # 行内注释\n    target_app: \"null\"\n    name2: 'x'  # ignored\n"));
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    EXPECT_EQ(db->rules[0].target_app, "null");  // a quoted "null" is text
}

struct Rejected {
    const char* label;
    std::string text;
    const char* expected;  // part of the error text
};

TEST(RuleYaml, RejectedDocuments) {
    const std::string no_desc = doc_with_rule("", "");
    const std::vector<Rejected> cases = {
        {"missing description", no_desc, "rules[0]（第 5 行第 5 列）: 缺少必需字段 'description'"},
        {"missing id",
         "version: a\nupdated_at: b\nrules:\n  - name: n\n    category: app_cache\n    paths: [p]\n"
         "    risk_level: safe\n    description: d\n",
         "缺少必需字段 'id'"},
        {"missing paths",
         "version: a\nupdated_at: b\nrules:\n  - id: i\n    name: n\n    category: app_cache\n"
         "    risk_level: safe\n    description: d\n",
         "缺少必需字段 'paths'"},
        {"missing risk",
         "version: a\nupdated_at: b\nrules:\n  - id: i\n    name: n\n    category: app_cache\n"
         "    paths: [p]\n    description: d\n",
         "缺少必需字段 'risk_level'"},
        {"missing version", "updated_at: b\nrules: []\n", "缺少必需字段 'version'"},
        {"missing updated_at", "version: a\nrules: []\n", "缺少必需字段 'updated_at'"},
        {"missing rules", "version: a\nupdated_at: b\n", "缺少必需字段 'rules'"},
        {"null required text", doc_with_rule("", "    description:\n"), "必需字段 'description' 不能为 null"},
        {"risk given twice", doc_with_rule("    risk_level: low\n"), "字段 'risk_level' 重复出现"},
        {"unknown risk",
         "version: a\nupdated_at: b\nrules:\n  - id: i\n    name: n\n    category: app_cache\n"
         "    paths: [p]\n    risk_level: High\n    description: d\n",
         "字段 'risk_level' 的取值 'High' 不合法（合法值: safe/low/medium/high）"},
        {"unknown category",
         "version: a\nupdated_at: b\nrules:\n  - id: i\n    name: n\n    category: cache\n"
         "    paths: [p]\n    risk_level: safe\n    description: d\n",
         "字段 'category' 的取值 'cache' 不合法"},
        {"quoted number", doc_with_rule("    min_age_days: \"30\"\n"),
         "字段 'min_age_days' 类型错误：应为无符号整数"},
        {"single-quoted number", doc_with_rule("    min_age_days: '30'\n"), "应为无符号整数"},
        {"negative number", doc_with_rule("    min_age_days: -1\n"), "应为无符号整数"},
        {"fraction", doc_with_rule("    min_age_days: 1.5\n"), "应为无符号整数"},
        {"u32 overflow", doc_with_rule("    min_age_days: 4294967296\n"),
         "字段 'min_age_days' 的取值 4294967296 超出范围"},
        {"u64 overflow", doc_with_rule("    expected_size_ceiling_mb: 18446744073709551616\n"), "超出范围"},
        {"null defaulted number", doc_with_rule("    min_age_days: null\n"),
         "字段 'min_age_days' 不能为 null"},
        {"quoted bool", doc_with_rule("    requires_admin: \"true\"\n"),
         "字段 'requires_admin' 类型错误：应为布尔值"},
        {"yes is not a bool", doc_with_rule("    requires_admin: yes\n"), "应为布尔值"},
        {"list for text", doc_with_rule("    target_app: [a, b]\n"), "字段 'target_app' 类型错误：应为文本"},
        {"text for list", doc_with_rule("    file_patterns: \"*.log\"\n"),
         "字段 'file_patterns' 类型错误：应为文本列表"},
        {"map in list", doc_with_rule("    exclude_patterns:\n      - {a: b}\n"),
         "字段 'exclude_patterns' 的列表项类型错误"},
        {"unused key still typed", doc_with_rule("    min_file_count: many\n"),
         "字段 'min_file_count' 类型错误"},
        {"key twice in a rule", doc_with_rule("    name: \"again\"\n"),
         "第 12 行第 5 列: 字段 'name' 重复出现"},
        {"top key twice", "version: a\nversion: b\nupdated_at: c\nrules: []\n", "字段 'version' 重复出现"},
        {"two documents", doc_with_rule() + "---\nversion: x\n", "文件应只包含一个 YAML 文档，实际有 2 个"},
        {"trailing document marker", doc_with_rule() + "---\n", "实际有 2 个"},
        {"empty text", "", "文件中没有 YAML 文档"},
        {"only comments", "# nothing\n", "文件中没有 YAML 文档"},
        {"top level list", "- a\n- b\n", "顶层类型错误"},
        {"rule not a map", "version: a\nupdated_at: b\nrules:\n  - just text\n",
         "rules[0]（第 4 行第 5 列）: 规则类型错误"},
        {"rules not a list", "version: a\nupdated_at: b\nrules: {}\n", "字段 'rules' 类型错误"},
        {"rules null", "version: a\nupdated_at: b\nrules:\n", "必需字段 'rules' 不能为 null"},
        {"broken syntax", doc_with_rule("    paths: [unclosed\n"), "YAML 语法错误"},
    };
    for (const auto& c : cases) {
        auto db = parse_rule_database(c.text);
        ASSERT_FALSE(db.ok()) << c.label;
        EXPECT_NE(db.error().full_text().find(c.expected), std::string::npos)
            << c.label << ": " << db.error().full_text();
    }
}

TEST(RuleYaml, CategoryAndRiskNamesRoundTrip) {
    const std::vector<std::string> names = {"system_temp",   "app_cache",        "uninstall_residue",
                                            "browser_cache", "large_file",       "log_files",
                                            "dev_cache",     "updater_residual", "other"};
    for (const auto& n : names) {
        auto c = parse_rule_category(n);
        ASSERT_TRUE(c) << n;
        EXPECT_EQ(rule_category_name(*c), n);
    }
    EXPECT_FALSE(parse_rule_category("App_Cache"));
    EXPECT_LT(RiskLevel::Safe, RiskLevel::Low);
    EXPECT_LT(RiskLevel::Low, RiskLevel::Medium);
    EXPECT_LT(RiskLevel::Medium, RiskLevel::High);
    for (const char* n : {"safe", "low", "medium", "high"})
        EXPECT_EQ(risk_level_name(*parse_risk_level(n)), n);
}

TEST(RuleYaml, RulesByCategoryKeepsOrderAndMatchesExactly) {
    std::vector<CleanRule> rules(4);
    rules[0].id = "a", rules[0].category = RuleCategory::BrowserCache;
    rules[1].id = "b", rules[1].category = RuleCategory::AppCache;
    rules[2].id = "c", rules[2].category = RuleCategory::BrowserCache;
    rules[3].id = "d", rules[3].category = RuleCategory::DevCache;
    auto browser = rules_by_category(rules, "browser_cache");
    ASSERT_EQ(browser.size(), 2u);
    EXPECT_EQ(browser[0]->id, "a");
    EXPECT_EQ(browser[1]->id, "c");
    EXPECT_TRUE(rules_by_category(rules, "Browser_Cache").empty());
    EXPECT_TRUE(rules_by_category(rules, "nothing").empty());
    EXPECT_TRUE(rules_by_category({}, "app_cache").empty());
    std::vector<CleanRule> only_browser = {rules[0], rules[2]};
    EXPECT_TRUE(rules_by_category(only_browser, "app_cache").empty());
}

}  // namespace
}  // namespace velmora::engine
