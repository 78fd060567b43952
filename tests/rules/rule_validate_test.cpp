// Acceptance checks of a parsed library: per-rule errors, duplicate ids, the 10 % threshold and
// the warnings.
#include <gtest/gtest.h>

#include "engine/rules/rule_engine.h"
#include "log_capture_support.h"

namespace velmora::engine {
namespace {

using log::Level;

CleanRule good_rule(std::string id) {
    CleanRule r;
    r.id = std::move(id);
    r.name = "n";
    r.category = RuleCategory::AppCache;
    r.paths = {"%TEMP%"};
    r.description = "d";
    return r;
}

RuleDatabase db_of(size_t count) {
    RuleDatabase db;
    db.version = "2.1.0";
    for (size_t i = 0; i < count; ++i) db.rules.push_back(good_rule("r" + std::to_string(i)));
    return db;
}

void break_rule(CleanRule& r) {
    r.paths.clear();
}

TEST(ValidateRules, VersionAndEmptyList) {
    RuleDatabase db = db_of(1);
    db.version = "   ";
    auto s = validate_rules(db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full_text(), "规则文件校验失败: version 字段不能为空");
    db.version = "\xE3\x80\x80";  // an ideographic space is blank too
    EXPECT_FALSE(validate_rules(db).ok());

    RuleDatabase empty = db_of(0);
    s = validate_rules(empty);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full_text(), "规则文件校验失败: rules 列表不能为空");
}

TEST(ValidateRules, ThresholdCases) {
    struct Case {
        size_t rules;
        size_t broken;
        bool loads;
    };
    const Case cases[] = {{389, 38, true}, {389, 39, false}, {10, 1, true}, {10, 2, false}, {1, 1, false}};
    for (const auto& c : cases) {
        testing::LogCapture capture;
        RuleDatabase db = db_of(c.rules);
        for (size_t i = 0; i < c.broken; ++i) break_rule(db.rules[i * 3 % c.rules]);
        auto s = validate_rules(db);
        EXPECT_EQ(s.ok(), c.loads) << c.rules << "/" << c.broken;
        if (c.loads) {
            EXPECT_EQ(capture.messages(Level::Warn).size(), c.broken);
        } else {
            const std::string head = "规则文件校验失败: " + std::to_string(c.broken) + "/" +
                                     std::to_string(c.rules) +
                                     " 条规则未通过校验（超过 10% 阈值）。\n错误详情:\n";
            EXPECT_EQ(s.error().full_text().rfind(head, 0), 0u) << s.error().full_text();
        }
    }
}

TEST(ValidateRules, OneRuleWithTwoErrorsCountsOnce) {
    // Ten rules, one failing with two texts: exactly 10 %, which passes.
    testing::LogCapture capture;
    RuleDatabase db = db_of(10);
    db.rules[9] = good_rule("r0");
    db.rules[9].paths.clear();
    ASSERT_TRUE(validate_rules(db).ok());
    EXPECT_EQ(capture.lines(Level::Warn),
              (std::vector<std::string>{"规则校验警告 error=规则 'r0' 的 paths 列表不能为空",
                                        "规则校验警告 error=规则 ID 重复: 'r0'"}));
}

TEST(ValidateRules, ErrorTextsInOrder) {
    RuleDatabase db = db_of(4);
    db.rules[0].id = "";
    db.rules[1].id = " ";
    db.rules[2].paths = {"ok", " \t"};
    db.rules[3].risk_level = RiskLevel::High;
    db.rules[3].description = "  ";
    db.rules.push_back(good_rule(""));  // a second empty id: blank and duplicate
    db.rules.push_back(good_rule(" x"));
    db.rules.push_back(good_rule("x"));  // differs by white space only: not a duplicate
    auto s = validate_rules(db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full_text(),
              "规则文件校验失败: 5/7 条规则未通过校验（超过 10% 阈值）。\n错误详情:\n"
              "规则 id 不能为空\n"
              "规则 id 不能为空\n"
              "规则 'r2' 的 paths[1] 不能为空字符串\n"
              "高风险规则 'r3' 必须有非空的 description\n"
              "规则 id 不能为空\n"
              "规则 ID 重复: ''");
}

TEST(ValidateRules, WarningsOnlyForRulesThatPassTheChecks) {
    testing::LogCapture capture;
    RuleDatabase db = db_of(20);
    db.rules[0].delete_mode = "Recycle";
    db.rules[1].regenerate = "sometimes";
    db.rules[2].delete_mode = "reboot_pending";
    db.rules[2].regenerate = "never";
    db.rules[3].id = "";
    db.rules[3].delete_mode = "bogus";  // only the id error
    db.rules[4].file_patterns = std::vector<std::string>{"*.log", "[0-9"};
    db.rules[5].exclude_patterns = std::vector<std::string>{"[]"};
    ASSERT_TRUE(validate_rules(db).ok());
    EXPECT_EQ(
        capture.lines(Level::Warn),
        (std::vector<std::string>{
            "规则的 delete_mode 取值非法（合法值: permanent/recycle/reboot_pending），已忽略 rule_id=r0 "
            "value=Recycle",
            "规则的 regenerate 取值非法（合法值: auto/never），已忽略 rule_id=r1 value=sometimes",
            "规则的 file_patterns 含无法解析的模式，该模式不匹配任何文件 rule_id=r4 pattern=[0-9",
            "规则的 exclude_patterns 含无法解析的模式，该模式不匹配任何文件 rule_id=r5 pattern=[]",
            "规则校验警告 error=规则 id 不能为空",
        }));
}

}  // namespace
}  // namespace velmora::engine
