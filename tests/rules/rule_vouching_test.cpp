// Which rules of a loaded rule file the compiled-in library vouches for: those it holds alike in
// every field that steers scanning or cleaning. The file is the built-in text with one edit.
#include <gtest/gtest.h>

#include <string>

#include "engine/rules/builtin_rules.h"
#include "engine/rules/rule_engine.h"

namespace velmora::engine {
namespace {

const CleanRule* find_rule(const RuleEngine& rules, const std::string& id) {
    for (const auto& r : rules.rules())
        if (r.id == id) return &r;
    return nullptr;
}

TEST(RuleVouching, OnlyRulesTheLibraryHoldsAlikeInWhatSteersScanAndClean) {
    // The QQ Pinyin rule (a path outside any profile) and a leftover rule, as the library has them.
    const std::string qq_head = "  - id: qqpinyin_dict_snapshots\n    name: \"QQ拼音词库快照\"\n";
    const std::string qq_path =
        "      - \"C:\\\\ProgramData\\\\Tencent\\\\QQPinyin\\\\users\\\\*\\\\dict\"\n";
    const struct {
        const char* what;
        std::string from, to;
        const char* id;
        bool vouched;
    } rows[] = {
        {"unchanged", "", "", "qqpinyin_dict_snapshots", true},
        {"name", qq_head, "  - id: qqpinyin_dict_snapshots\n    name: \"改名\"\n", "qqpinyin_dict_snapshots",
         true},
        {"description and size estimate", "    size_estimate: \"flat\"\n", "    size_estimate: \"big\"\n",
         "qqpinyin_dict_snapshots", true},
        {"a path", qq_path, "      - \"C:\\\\Users\\\\*\\\\Documents\"\n", "qqpinyin_dict_snapshots", false},
        {"one more path", qq_path, qq_path + "      - \"C:\\\\Windows\\\\Fonts\"\n",
         "qqpinyin_dict_snapshots", false},
        {"category", qq_head + "    category: app_cache\n", qq_head + "    category: browser_cache\n",
         "qqpinyin_dict_snapshots", false},
        {"file patterns", "      - \"[0-9]*\"\n", "      - \"*\"\n", "qqpinyin_dict_snapshots", false},
        {"exclude patterns", "      - \"Sync2*\"\n", "", "qqpinyin_dict_snapshots", false},
        {"age", "    min_age_days: 3\n    risk_level: safe\n    size_estimate: \"flat\"\n",
         "    min_age_days: 0\n    risk_level: safe\n    size_estimate: \"flat\"\n",
         "qqpinyin_dict_snapshots", false},
        {"risk", "    min_age_days: 3\n    risk_level: safe\n", "    min_age_days: 3\n    risk_level: low\n",
         "qqpinyin_dict_snapshots", false},
        {"delete mode", qq_head, qq_head + "    delete_mode: \"permanent\"\n", "qqpinyin_dict_snapshots",
         false},
        {"id", qq_head, "  - id: qqpinyin_copy\n    name: \"QQ拼音词库快照\"\n", "qqpinyin_copy", false},
        {"registry keys", "      - \"SOFTWARE\\\\Kingsoft\"\n", "      - \"SOFTWARE\\\\Nothing\"\n",
         "residue_wps", false},
    };
    const std::string builtin(builtin_rules_text());
    for (const auto& row : rows) {
        std::string text = builtin;
        if (!row.from.empty()) {
            // The edit lands in the rule's own block.
            const std::string block =
                row.id == std::string("residue_wps") ? "residue_wps" : "qqpinyin_dict_snapshots";
            const size_t at = text.find(row.from, text.find("  - id: " + block + "\n"));
            ASSERT_NE(at, std::string::npos) << row.what;
            text.replace(at, row.from.size(), row.to);
        }
        auto loaded = RuleEngine::load("rules_v1.0.0.yaml", text);
        ASSERT_TRUE(loaded.ok()) << row.what << ": " << loaded.error().full_text();
        const CleanRule* rule = find_rule(**loaded, row.id);
        ASSERT_NE(rule, nullptr) << row.what;
        EXPECT_EQ((*loaded)->vouches_for(*rule), row.vouched) << row.what;
        // Every other rule stays as the library has it.
        size_t vouched = 0;
        for (const auto& r : (*loaded)->rules()) vouched += (*loaded)->vouches_for(r) ? 1 : 0;
        EXPECT_EQ(vouched, (*loaded)->rules().size() - (row.vouched ? 0 : 1)) << row.what;
    }
}

// A library made in memory is the program's own; one rule given twice is judged copy by copy.
TEST(RuleVouching, InMemoryLibrariesVouchForAllAndCopiesAreJudgedApart) {
    CleanRule r;
    r.id = "mine";
    r.paths = {"D:\\Data"};
    const RuleEngine in_memory({r}, "1", "");
    EXPECT_TRUE(in_memory.vouches_for(in_memory.rules()[0]));

    std::string text(builtin_rules_text());
    const std::string head = "  - id: qqpinyin_dict_snapshots\n";
    const size_t start = text.find(head);
    ASSERT_NE(start, std::string::npos);
    const size_t end = text.find("\n  - id:", start + 1);
    std::string copy = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    copy.replace(copy.find("risk_level: safe"), 16, "risk_level: high");
    text += "\n" + copy;
    auto loaded = RuleEngine::load("rules_v1.0.0.yaml", text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    std::vector<bool> judged;
    for (const auto& rule : (*loaded)->rules())
        if (rule.id == "qqpinyin_dict_snapshots") judged.push_back((*loaded)->vouches_for(rule));
    EXPECT_EQ(judged, (std::vector<bool>{true, false}));
    EXPECT_FALSE((*loaded)->vouches_for(r));  // not one of its rules
}

}  // namespace
}  // namespace velmora::engine
