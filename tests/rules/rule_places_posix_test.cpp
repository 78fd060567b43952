// Where the rules of a loaded rule file act on a simulated machine: outside the user's own
// profile only the library's own rules, and a user variable that does not count leaves a
// template with nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules/builtin_rules.h"
#include "engine/rules/rule_places.h"
#include "engine/safety/user_places.h"
#include "log_capture_support.h"
#include "scoped_env_support.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using V = std::vector<std::string>;

class RulePlaces : public ::testing::Test {
protected:
    RulePlaces() {
        env_.set("USERPROFILE", "C:\\Users\\u");
        env_.set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
        for (const char* file : {"C:\\ProgramData\\Tencent\\QQPinyin\\users\\bob\\dict\\1.bin",
                                 "C:\\Users\\u\\AppData\\Local\\Mine\\Cache\\a",
                                 "C:\\Users\\u\\Documents\\d.txt", "C:\\Users\\alice\\Documents\\d.txt",
                                 "C:\\Windows\\Fonts\\f.ttc", "C:\\Users\\u\\AppData\\Local\\Code\\Cache\\c"})
            testing::make_file(file);
        // The library, and a rule the user added to the file.
        auto loaded = RuleEngine::load("rules_v1.0.0.yaml", std::string(builtin_rules_text()) + R"(
  - id: mine
    name: "mine"
    category: app_cache
    paths:
      - "%LOCALAPPDATA%\\Mine\\Cache"
      - "C:\\Users\\*\\Documents"
      - "C:\\Windows\\Fonts"
    risk_level: safe
    description: "mine"
)");
        EXPECT_TRUE(loaded.ok()) << loaded.error().full_text();
        rules_ = *loaded;
    }

    const CleanRule& rule(const std::string& id) const {
        for (const auto& r : rules_->rules())
            if (r.id == id) return r;
        throw std::runtime_error("no rule " + id);
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::shared_ptr<const RuleEngine> rules_;
};

TEST_F(RulePlaces, OutsideTheProfileOnlyTheLibrarysOwnRulesAct) {
    const UserPlaces user = UserPlaces::read();
    EXPECT_EQ(resolve_rule_places(rule("qqpinyin_dict_snapshots"), *rules_, user),
              V{"C:\\ProgramData\\Tencent\\QQPinyin\\users\\bob\\dict"});
    EXPECT_EQ(resolve_rule_places(rule("mine"), *rules_, user),
              (V{"C:\\Users\\u\\AppData\\Local\\Mine\\Cache", "C:\\Users\\u\\Documents"}));

    testing::LogCapture log;
    report_refused_rule_places(*rules_, user);
    const std::string refused = std::string(kRefusedRulePathWarning) + "mine ";
    EXPECT_EQ(log.messages(log::Level::Warn),
              (V{refused + "C:\\Users\\alice\\Documents", refused + "C:\\Windows\\Fonts"}));
}

TEST_F(RulePlaces, AUserVariableThatDoesNotCountLeavesItsTemplatesWithNothing) {
    // LOCALAPPDATA aimed at a system folder holding what the library's templates name.
    testing::make_file("C:\\Windows\\Fonts\\Code\\Cache\\c");
    env_.set("LOCALAPPDATA", "C:\\Windows\\Fonts");
    const UserPlaces user = UserPlaces::read();
    EXPECT_EQ(resolve_rule_places(rule("vs_code_cache_48"), *rules_, user), V{});
    EXPECT_EQ(resolve_rule_places(rule("mine"), *rules_, user), V{"C:\\Users\\u\\Documents"});
    EXPECT_EQ(resolve_rule_places(rule("qqpinyin_dict_snapshots"), *rules_, user),
              V{"C:\\ProgramData\\Tencent\\QQPinyin\\users\\bob\\dict"});
    env_.set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    EXPECT_EQ(resolve_rule_places(rule("vs_code_cache_48"), *rules_, UserPlaces::read()),
              V{"C:\\Users\\u\\AppData\\Local\\Code\\Cache"});
}

}  // namespace
}  // namespace velmora::engine
