// The two name dialects: template components (wildcard_match) and rule file patterns
// (NamePattern / matches_any_pattern).
#include <gtest/gtest.h>

#include "utils/path_resolver.h"

namespace velmora::utils {
namespace {

struct MatchCase {
    const char* name;
    const char* pattern;
    bool expected;
};

TEST(WildcardMatch, Table) {
    const MatchCase cases[] = {
        {"app-updater", "*-updater", true},
        {"APP-UPDATER", "*-updater", true},
        {"App-Updater", "*-UPDATER", true},
        {"app-updater2", "*-updater", false},
        {"app-updater.old", "*-updater", false},
        {"-updater", "*-updater", true},
        {"AutoCAD 2024", "AutoCAD*", true},
        {"autocad", "AutoCAD*", true},
        {"Auto", "AutoCAD*", false},
        {"x.log", "*.log", true},
        {"x.LOG", "*.log", true},
        {"log", "*.log", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "a?", false},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"anything", "**", true},
        // No classes: brackets are ordinary characters.
        {"[a]", "[a]", true},
        {"a", "[a]", false},
        {"[x]y", "[?]*", true},
        // Unicode characters count as one; only ASCII letters fold.
        {"微信", "??", true},
        {"微信缓存", "微信*", true},
        {"Ä", "ä", false},
        {"é", "?", true},
        {"a*b", "a*b", true},
        {"aXXb", "a*b", true},
        {"aXXc", "a*b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.expected) << c.name << " vs " << c.pattern;
    }
}

TEST(NamePattern, Table) {
    const MatchCase cases[] = {
        {"123.dat", "[0-9]*", true},
        {"9", "[0-9]*", true},
        {"a123", "[0-9]*", false},
        {"", "[0-9]*", false},
        {"app.LOG", "*.LOG", true},
        {"app.log", "*.LOG", true},
        {"app.log.1", "*.LOG", false},
        {"bcd", "[!a]*", true},
        {"abc", "[!a]*", false},
        {"Abc", "[!a]*", false},  // the class folds ASCII case too
        {"Sync2.bin", "Sync2*", true},
        {"sync2", "Sync2*", true},
        {"Sync1", "Sync2*", false},
        {"sgim_ext.bin", "sgim_ext.bin", true},
        {"SGIM_EXT.BIN", "sgim_ext.bin", true},
        {"sgim_extXbin", "sgim_ext.bin", false},
        // Classes, not literal brackets.
        {"a", "[a]", true},
        {"[a]", "[a]", false},
        {"B", "[a-c]", true},
        {"d", "[a-c]", false},
        {"-", "[a-]", true},
        {"]", "[]]", true},
        {"x", "[]]", false},
        {"x", "[!]]", true},
        {"History", "History*", true},
        {"History-journal", "History*", true},
        {"Visited Links", "Visited Links", true},
        {"a/b.log", "*.log", true},  // "*" crosses separators
        {".hidden", "*", true},      // a leading dot needs no literal match
        {".log", "*.log", true},
        {"ab", "a?", true},
        {"日志.log", "??.log", true},
        {"x.db-wal", "*.db", false},
        {"x.db-wal", "*.db-wal", true},
    };
    for (const auto& c : cases) {
        const NamePattern p = NamePattern::compile(c.pattern);
        ASSERT_TRUE(p.valid()) << c.pattern;
        EXPECT_EQ(p.matches(c.name), c.expected) << c.name << " vs " << c.pattern;
    }
}

TEST(NamePattern, PatternsThatDoNotCompileMatchNothing) {
    for (const char* text : {"[", "[abc", "*.[log", "[]", "[!]", "x[!"}) {
        const NamePattern p = NamePattern::compile(text);
        EXPECT_FALSE(p.valid()) << text;
        EXPECT_EQ(p.text(), text);
        for (const char* name : {"", "a", "[", "[abc", "x.log", "[]", "anything"})
            EXPECT_FALSE(p.matches(name)) << text << " matched " << name;
    }
}

TEST(NamePattern, AnyPatternAndCompiledLists) {
    EXPECT_TRUE(compile_name_patterns(std::nullopt).empty());
    EXPECT_TRUE(compile_name_patterns(std::vector<std::string>{}).empty());
    EXPECT_FALSE(matches_any_pattern("a.log", {}));  // an empty list matches nothing

    // A broken pattern stays in the list and never widens it to "every file".
    const auto only_broken = compile_name_patterns(std::vector<std::string>{"[0-9"});
    ASSERT_EQ(only_broken.size(), 1u);
    EXPECT_FALSE(only_broken[0].valid());
    EXPECT_FALSE(matches_any_pattern("123", only_broken));

    const auto mixed = compile_name_patterns(std::vector<std::string>{"[", "*.dmp", "*.log"});
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_TRUE(matches_any_pattern("crash.DMP", mixed));
    EXPECT_TRUE(matches_any_pattern("a.log", mixed));
    EXPECT_FALSE(matches_any_pattern("a.txt", mixed));
}

TEST(WinPath, JoinSplitCompare) {
    EXPECT_EQ(winpath::join("C:\\x", "y"), "C:\\x\\y");
    EXPECT_EQ(winpath::join("C:\\x\\", "y"), "C:\\x\\y");
    EXPECT_EQ(winpath::join("C:/x/", "y"), "C:/x/y");
    EXPECT_EQ(winpath::join("C:", "y"), "C:\\y");
    EXPECT_EQ(winpath::join("d:", "y"), "d:\\y");
    EXPECT_TRUE(winpath::is_bare_drive("C:"));
    EXPECT_FALSE(winpath::is_bare_drive("C:\\"));
    EXPECT_FALSE(winpath::is_bare_drive("1:"));
    EXPECT_EQ(winpath::components("C:\\a\\\\b/c\\"), (std::vector<std::string_view>{"C:", "a", "b", "c"}));
    // Component order, not whole-text order: "a" sorts before "a b" even though '\' > ' '.
    EXPECT_LT(winpath::compare("C:\\a\\z", "C:\\a b"), 0);
    EXPECT_LT(winpath::compare("C:\\Default", "C:\\Profile 1"), 0);
    EXPECT_LT(winpath::compare("C:\\B", "C:\\a"), 0);  // bytes: upper case first
    EXPECT_EQ(winpath::compare("C:\\a\\b", "C:/a/b"), 0);
    EXPECT_LT(winpath::compare("C:\\a", "C:\\a\\b"), 0);
}

}  // namespace
}  // namespace velmora::utils
