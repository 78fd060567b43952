// Windows lane: the first half of the outside-tools check (tests/rules/outside_tools_wine.sh
// runs this under Wine with a host folder as the local application-data folder, then checks the
// released file and the database with sha256sum and sqlite3 on the host).
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "scoped_env_support.h"
#include "services/rule_update.h"

namespace velmora::services {
namespace {

TEST(RuleReleaseUnderWine, ReleaseAndLoadTwice) {
    auto folder = platform::env_var("VELMORA_RULES_OUTSIDE_LOCALAPPDATA");
    if (!folder.ok()) GTEST_SKIP() << "run by tests/rules/outside_tools_wine.sh";
    testing::ScopedEnv env;
    env.set("LOCALAPPDATA", *folder);
    auto service = RuleUpdateService::create();
    ASSERT_TRUE(service.ok()) << service.error().full_text();
    for (int i = 0; i < 2; ++i) {
        auto engine = service->load_rule_engine();
        ASSERT_TRUE(engine.ok()) << engine.error().full_text();
        EXPECT_EQ((*engine)->rules().size(), 389u);
    }
}

}  // namespace
}  // namespace velmora::services
