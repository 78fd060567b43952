// The built-in rule library, read through the product's own parser: header, sections, every id
// in order, and the shape of its content.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "builtin_rule_ids_data.h"
#include "engine/rules/builtin_rules.h"
#include "engine/rules/rule_engine.h"
#include "log_capture_support.h"

namespace velmora::engine {
namespace {

using Counts = std::map<std::string, int>;

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// category -> ids, in the order of the data.
std::vector<std::pair<std::string, std::vector<std::string>>> expected_ids() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& line : split(testing::kBuiltinRuleIds, '\n')) {
        if (trim(line).empty()) continue;
        const size_t colon = line.find(':');
        std::vector<std::string> ids;
        for (const auto& id : split(line.substr(colon + 1), ',')) ids.push_back(trim(id));
        out.emplace_back(line.substr(0, colon), ids);
    }
    return out;
}

class BuiltinRules : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = parse_rule_database(builtin_rules_text());
        ASSERT_TRUE(parsed.ok()) << parsed.error().full_text();
        db_ = std::move(parsed).value();
    }
    RuleDatabase db_;
};

TEST_F(BuiltinRules, HeaderAndTopLevel) {
    const std::string_view text = builtin_rules_text();
    EXPECT_EQ(text.rfind("# Velmora 规则库 V1.0.0\n# 规则库格式版本: 1.0\n# ", 0), 0u);
    const auto lines = split(std::string(text.substr(0, 1000)), '\n');
    ASSERT_GE(lines.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].rfind("# ", 0), 0u) << lines[i];
    EXPECT_EQ(text.find('\r'), std::string_view::npos);  // LF line endings only
    EXPECT_EQ(db_.version, "2.1.0");
    EXPECT_EQ(db_.updated_at, "2026-09-05T23:00:00+08:00");
    EXPECT_EQ(db_.rules.size(), 389u);
}

TEST_F(BuiltinRules, PassesValidationWithoutAnyWarning) {
    testing::LogCapture capture;
    ASSERT_TRUE(validate_rules(db_).ok());
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
    EXPECT_TRUE(capture.messages(log::Level::Error).empty());
    std::set<std::string> ids;
    for (const auto& r : db_.rules) {
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        EXPECT_NE(r.risk_level, RiskLevel::High) << r.id;
        EXPECT_FALSE(r.delete_mode) << r.id;
        EXPECT_FALSE(r.description.empty()) << r.id;
    }
}

TEST_F(BuiltinRules, SectionsInOrderWithTheirRuleCounts) {
    const std::vector<std::pair<std::string, int>> sections = {
        {"系统层清理规则 (system_temp)", 7},
        {"应用层清理规则 (app_cache) — 微信", 5},
        {"应用层清理规则 (app_cache) — QQ", 3},
        {"应用层清理规则 (app_cache) — WPS", 2},
        {"卸载残留规则 (uninstall_residue)", 2},
        {"浏览器缓存规则 (browser_cache)", 8},
        {"大文件规则 (large_file)", 1},
        {"UWP / Windows 商店应用缓存（通配符覆盖所有应用包）", 1},
        {"扩展应用清理规则 V2.0 (app_cleaning_rules_v2)", 323},
        {"补充规则 (2.0.0)：微信接收媒体 / 微信4.0 / QQNT", 31},
        {"v2.1.0 新增规则（2026-09-05）", 6},
    };
    // Walk the text: a banner comment opens a section, each "- id:" item is one rule of it.
    std::vector<std::pair<std::string, int>> found;
    std::set<std::string> banners;
    for (const auto& s : sections) banners.insert(s.first);
    for (const auto& line : split(std::string(builtin_rules_text()), '\n')) {
        const std::string t = trim(line);
        if (t.rfind("# ", 0) == 0 && banners.count(t.substr(2))) {
            found.emplace_back(t.substr(2), 0);
        } else if (t.rfind("- id:", 0) == 0) {
            ASSERT_FALSE(found.empty()) << "rule before the first section: " << t;
            ++found.back().second;
        }
    }
    EXPECT_EQ(found, sections);
}

TEST_F(BuiltinRules, EveryIdInOrderByCategory) {
    for (const auto& [category, ids] : expected_ids()) {
        std::vector<std::string> actual;
        for (const CleanRule* r : rules_by_category(db_.rules, category)) actual.push_back(r->id);
        EXPECT_EQ(actual, ids) << category;
    }
    // The numbered extended set runs from 0 to 348.
    std::set<int> numbers;
    const std::regex numbered(".*_([0-9]+)$");
    for (const auto& r : db_.rules) {
        std::smatch m;
        if (std::regex_match(r.id, m, numbered)) numbers.insert(std::stoi(m[1]));
    }
    EXPECT_EQ(numbers.size(), 349u);
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), 348);
}

TEST_F(BuiltinRules, CategoryByRisk) {
    Counts counts;
    for (const auto& r : db_.rules)
        ++counts[std::string(rule_category_name(r.category)) + "/" +
                 std::string(risk_level_name(r.risk_level))];
    EXPECT_EQ(counts, (Counts{{"system_temp/safe", 6},
                              {"system_temp/low", 1},
                              {"app_cache/safe", 337},
                              {"app_cache/low", 3},
                              {"app_cache/medium", 4},
                              {"uninstall_residue/safe", 2},
                              {"browser_cache/safe", 26},
                              {"browser_cache/medium", 5},
                              {"large_file/medium", 1},
                              {"dev_cache/safe", 1},
                              {"dev_cache/low", 1},
                              {"updater_residual/safe", 2}}));
    std::set<std::string> low, medium;
    for (const auto& r : db_.rules) {
        if (r.risk_level == RiskLevel::Low) low.insert(r.id);
        if (r.risk_level == RiskLevel::Medium) medium.insert(r.id);
    }
    EXPECT_EQ(low, (std::set<std::string>{"system_recycle_bin", "wechat_file_cache", "qq_file_cache",
                                          "wps_cloud_cache", "dev_msplaywright"}));
    EXPECT_EQ(medium, (std::set<std::string>{
                          "browser_chrome_history", "browser_edge_history", "browser_firefox_history",
                          "browser_chrome_storage", "browser_edge_storage", "large_file_general",
                          "wechat_recv_media", "wechat_recv_file", "wechat4_cache", "qqnt_recv_media"}));
    size_t scanned = 0;
    for (const char* c : {"app_cache", "browser_cache", "dev_cache", "updater_residual"})
        scanned += rules_by_category(db_.rules, c).size();
    EXPECT_EQ(scanned, 379u);
}

TEST_F(BuiltinRules, ScalarShapes) {
    Counts age, size, added, regenerate;
    int excludes = 0, registry = 0, locks = 0, ceilings = 0, null_apps = 0, unused_keys = 0;
    std::set<std::string> apps;
    for (const auto& r : db_.rules) {
        ++age[std::to_string(r.min_age_days)];
        ++size[r.size_estimate];
        ++added[r.version_added];
        if (r.regenerate) ++regenerate[*r.regenerate];
        excludes += r.exclude_patterns.has_value();
        registry += r.registry_keys_absent.has_value();
        locks += r.process_lock_check.has_value();
        ceilings += r.expected_size_ceiling_mb.has_value();
        unused_keys +=
            r.delete_mode.has_value() + r.min_file_count.has_value() + r.requires_admin.has_value();
        if (r.target_app) {
            apps.insert(*r.target_app);
        } else {
            ++null_apps;
        }
    }
    EXPECT_EQ(age, (Counts{{"0", 374}, {"30", 7}, {"7", 4}, {"3", 2}, {"1", 2}}));
    EXPECT_EQ(size, (Counts{{"recursive", 383}, {"flat", 6}}));
    EXPECT_EQ(added, (Counts{{"2.0.0", 354}, {"1.0.0", 28}, {"2.1.0", 6}, {"1.1.0", 1}}));
    EXPECT_EQ(regenerate, (Counts{{"auto", 3}}));
    EXPECT_EQ(excludes, 13);
    EXPECT_EQ(registry, 2);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(ceilings, 1);
    EXPECT_EQ(unused_keys, 0);
    EXPECT_EQ(apps.size(), 155u);
    EXPECT_EQ(null_apps, 10);
    for (const auto* r : rules_by_category(db_.rules, "uninstall_residue"))
        EXPECT_TRUE(r->registry_keys_absent);
}

TEST_F(BuiltinRules, PathShapes) {
    Counts per_rule, variables;
    int total = 0, drive_paths = 0, wild_paths = 0, exact_star_paths = 0, exact_star_components = 0;
    int documents_rules = 0;
    std::set<std::string> wild_rules;
    const std::regex variable("%([^%]+)%");
    for (const auto& r : db_.rules) {
        ++per_rule[std::to_string(r.paths.size())];
        bool in_documents = false;
        for (const auto& p : r.paths) {
            ++total;
            int vars = 0;
            for (auto it = std::sregex_iterator(p.begin(), p.end(), variable); it != std::sregex_iterator();
                 ++it) {
                ++variables[(*it)[1]];
                ++vars;
            }
            if (vars == 0 && p.rfind("C:\\", 0) == 0) ++drive_paths;
            EXPECT_EQ(p.find('?'), std::string::npos) << r.id;
            EXPECT_EQ(p.find("**"), std::string::npos) << r.id;
            if (p.find("\\Documents\\") != std::string::npos) in_documents = true;
            if (p.find('*') == std::string::npos) continue;
            ++wild_paths;
            wild_rules.insert(r.id);
            int stars = 0;
            for (const auto& c : split(p, '\\')) stars += c == "*";
            if (stars) ++exact_star_paths;
            exact_star_components += stars;
        }
        documents_rules += in_documents;
    }
    EXPECT_EQ(per_rule, (Counts{{"1", 366}, {"2", 14}, {"3", 5}, {"4", 1}, {"5", 3}}));
    EXPECT_EQ(total, 428);
    EXPECT_EQ(variables, (Counts{{"LOCALAPPDATA", 321},
                                 {"LocalAppData", 34},
                                 {"USERPROFILE", 39},
                                 {"APPDATA", 21},
                                 {"AppData", 4},
                                 {"TEMP", 1}}));
    EXPECT_EQ(drive_paths, 8);
    EXPECT_EQ(wild_paths, 105);
    EXPECT_EQ(wild_rules.size(), 81u);
    EXPECT_EQ(exact_star_paths, 69);
    EXPECT_EQ(exact_star_components, 80);
    EXPECT_EQ(documents_rules, 20);
}

TEST_F(BuiltinRules, NamePatterns) {
    int with_patterns = 0, log_rules = 0, dmp_rules = 0;
    std::set<std::string> distinct;
    for (const auto& r : db_.rules) {
        if (!r.file_patterns || r.file_patterns->empty()) continue;
        ++with_patterns;
        std::set<std::string> mine(r.file_patterns->begin(), r.file_patterns->end());
        distinct.insert(mine.begin(), mine.end());
        log_rules += mine.count("*.log");
        dmp_rules += mine.count("*.dmp");
    }
    EXPECT_EQ(with_patterns, 145);
    EXPECT_EQ(distinct.size(), 29u);
    EXPECT_EQ(log_rules, 101);
    EXPECT_EQ(dmp_rules, 17);
}

// Texts of telling rules that the design leaves to the library (a description, a second rule's
// name): only required to be present.
constexpr const char* kOurs = "<ours>";

void expect_same_text(const std::string& actual, const std::string& expected, const char* field) {
    if (expected == kOurs) {
        EXPECT_FALSE(trim(actual).empty()) << field;
    } else {
        EXPECT_EQ(actual, expected) << field;
    }
}

// Every one of the 20 fields; a key the design does not show must be absent (or its default).
void expect_same_rule(const CleanRule& a, const CleanRule& e) {
    SCOPED_TRACE(e.id);
    expect_same_text(a.name, e.name, "name");
    EXPECT_EQ(a.category, e.category);
    EXPECT_EQ(a.target_app, e.target_app);
    EXPECT_EQ(a.paths, e.paths);
    EXPECT_EQ(a.file_patterns, e.file_patterns);
    EXPECT_EQ(a.min_age_days, e.min_age_days);
    EXPECT_EQ(a.risk_level, e.risk_level);
    EXPECT_EQ(a.size_estimate, e.size_estimate);
    EXPECT_EQ(a.exclude_patterns, e.exclude_patterns);
    EXPECT_EQ(a.registry_keys_absent, e.registry_keys_absent);
    expect_same_text(a.description, e.description, "description");
    EXPECT_EQ(a.version_added, e.version_added);
    EXPECT_EQ(a.version_updated, e.version_updated);
    EXPECT_EQ(a.delete_mode, e.delete_mode);
    EXPECT_EQ(a.process_lock_check, e.process_lock_check);
    EXPECT_EQ(a.regenerate, e.regenerate);
    EXPECT_EQ(a.expected_size_ceiling_mb, e.expected_size_ceiling_mb);
    EXPECT_EQ(a.min_file_count, e.min_file_count);
    EXPECT_EQ(a.requires_admin, e.requires_admin);
}

// The rules given in full keep exactly their content. Where the design leaves out a key that the
// count tables need, the table's value is expected (version_added of residue_wps and
// browser_chrome_history, size_estimate of wechat_recv_media).
TEST_F(BuiltinRules, TellingRules) {
    using V = std::vector<std::string>;
    const std::string chrome_data = "%LocalAppData%\\Google\\Chrome\\User Data\\";
    const std::string edge_data = "%LocalAppData%\\Microsoft\\Edge\\User Data\\";
    const std::string wechat_files = "%USERPROFILE%\\Documents\\WeChat Files\\*\\FileStorage\\";
    const std::string xwechat = "%APPDATA%\\Tencent\\xwechat\\";
    const std::vector<CleanRule> expected = {
        {.id = "system_temp_user",
         .name = "用户临时文件",
         .category = RuleCategory::SystemTemp,
         .paths = {"%TEMP%", "%LocalAppData%\\Temp"},
         .min_age_days = 1,
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .exclude_patterns = V{"*.tmp"},
         .description = "系统和应用程序产生的临时文件，删除后不影响任何功能。",
         .version_added = "1.0.0",
         .version_updated = "1.0.0"},
        {.id = "residue_wps",
         .name = "WPS 卸载残留",
         .category = RuleCategory::UninstallResidue,
         .target_app = "WPS",
         .paths = {"%AppData%\\Kingsoft", "%LocalAppData%\\Kingsoft"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .registry_keys_absent = V{"SOFTWARE\\Kingsoft", "SOFTWARE\\WOW6432Node\\Kingsoft"},
         .description =
             "WPS 卸载后遗留的配置和缓存目录（检测条件：注册表 HKLM\\SOFTWARE\\Kingsoft 不存在）。",
         .version_added = "1.0.0"},
        {.id = "residue_tencent",
         .name = kOurs,
         .category = RuleCategory::UninstallResidue,
         .target_app = "Tencent",
         .paths = {"%AppData%\\Tencent", "%LocalAppData%\\Tencent"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .registry_keys_absent = V{"SOFTWARE\\Tencent", "SOFTWARE\\WOW6432Node\\Tencent"},
         .description = kOurs,
         .version_added = "1.0.0"},
        {.id = "chrome_cache",
         .name = "Chrome 浏览器缓存",
         .category = RuleCategory::BrowserCache,
         .target_app = "Chrome",
         .paths = {chrome_data + "*\\Cache", chrome_data + "*\\Code Cache", chrome_data + "*\\GPUCache"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .description =
             "Chrome 浏览器网页缓存（含所有配置文件），删除后浏览网页时重新加载，不影响书签和密码。",
         .version_added = "1.0.0",
         .version_updated = "2.0.0"},
        {.id = "edge_cache",
         .name = kOurs,
         .category = RuleCategory::BrowserCache,
         .target_app = "Edge",
         .paths = {edge_data + "*\\Cache", edge_data + "*\\Code Cache", edge_data + "*\\GPUCache"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .description = kOurs,
         .version_added = "1.0.0",
         .version_updated = "2.0.0"},
        {.id = "browser_chrome_history",
         .name = "Chrome 历史记录与 Cookie",
         .category = RuleCategory::BrowserCache,
         .target_app = "Chrome",
         .paths = {chrome_data + "Default\\History", chrome_data + "Default\\Visited Links"},
         .file_patterns = V{"History*", "Visited Links", "Cookies*", "Downloads*"},
         .risk_level = RiskLevel::Medium,
         .size_estimate = "flat",
         .description = kOurs,
         .version_added = "1.0.0"},
        {.id = "wechat_recv_media",
         .name = "微信接收的图片/视频（旧）",
         .category = RuleCategory::AppCache,
         .target_app = "WeChat",
         .paths = {wechat_files + "Image", wechat_files + "Video", wechat_files + "MsgAttach"},
         .min_age_days = 30,
         .risk_level = RiskLevel::Medium,
         .size_estimate = "recursive",
         .exclude_patterns = V{"*.db", "*.db-wal", "*.db-shm"},
         .description = kOurs,
         .version_added = "2.0.0",
         .version_updated = "2.0.0"},
        {.id = "qqpinyin_dict_snapshots",
         .name = "QQ拼音词库快照",
         .category = RuleCategory::AppCache,
         .target_app = "QQ拼音",
         .paths = {"C:\\ProgramData\\Tencent\\QQPinyin\\users\\*\\dict"},
         .file_patterns = V{"[0-9]*"},
         .min_age_days = 3,
         .risk_level = RiskLevel::Safe,
         .size_estimate = "flat",
         .exclude_patterns = V{"sgim_ext.bin", "Sync2*"},
         .description = kOurs,
         .version_added = "2.1.0",
         .version_updated = "2.1.0",
         .expected_size_ceiling_mb = 200},
        {.id = "wechat_xwechat_runtime",
         .name = "微信运行时缓存",
         .category = RuleCategory::AppCache,
         .target_app = "WeChat",
         .paths = {xwechat + "update", xwechat + "log", xwechat + "xplugin", xwechat + "radium",
                   xwechat + "crashinfo"},
         .min_age_days = 1,
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .description = kOurs,
         .version_added = "2.1.0",
         .version_updated = "2.1.0",
         .process_lock_check = V{"Weixin.exe", "WeChat.exe"},
         .regenerate = "auto"},
        {.id = "updater_electron_pending",
         .name = "Electron更新器待装包",
         .category = RuleCategory::UpdaterResidual,
         .paths = {"%LOCALAPPDATA%\\*-updater\\pending", "%LOCALAPPDATA%\\@*-updater\\pending"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .description = kOurs,
         .version_added = "2.1.0",
         .version_updated = "2.1.0"},
        {.id = "dev_msplaywright",
         .name = "Playwright浏览器缓存",
         .category = RuleCategory::DevCache,
         .target_app = "Playwright",
         .paths = {"%LOCALAPPDATA%\\ms-playwright"},
         .min_age_days = 30,
         .risk_level = RiskLevel::Low,
         .size_estimate = "recursive",
         .description = kOurs,
         .version_added = "2.1.0",
         .version_updated = "2.1.0",
         .regenerate = "auto"},
        {.id = "large_file_general",
         .name = "大文件（>500MB）",
         .category = RuleCategory::LargeFile,
         .paths = {"C:\\"},
         .min_age_days = 30,
         .risk_level = RiskLevel::Medium,
         .size_estimate = "flat",
         .exclude_patterns = V{"*.vhd", "*.vhdx", "*.iso", "C:\\Windows\\*", "C:\\Program Files\\*",
                               "C:\\Program Files (x86)\\*"},
         .description = kOurs,
         .version_added = "1.0.0",
         .version_updated = "1.0.0"},
        {.id = "vs_code_cache_48",
         .name = "VS Code缓存",
         .category = RuleCategory::AppCache,
         .target_app = "VS Code",
         .paths = {"%LOCALAPPDATA%\\Code\\Cache"},
         .risk_level = RiskLevel::Safe,
         .size_estimate = "recursive",
         .description = "Electron应用缓存，删除后自动重建",
         .version_added = "2.0.0",
         .version_updated = "2.0.0"},
    };
    for (const CleanRule& e : expected) {
        auto found = std::find_if(db_.rules.begin(), db_.rules.end(),
                                  [&e](const CleanRule& r) { return r.id == e.id; });
        ASSERT_NE(found, db_.rules.end()) << e.id;
        expect_same_rule(*found, e);
    }
}

}  // namespace
}  // namespace velmora::engine
