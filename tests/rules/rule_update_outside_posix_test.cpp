// The released rule file and its rule_version row, checked with outside tools (sha256sum, sqlite3)
// on the host files of the simulated machine.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "scoped_env_support.h"
#include "services/rule_update.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

// Standard output of a shell command; fails the test when it exits non-zero.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

TEST(RuleReleaseOutsideTools, FileDigestEqualsTheRecordedChecksum) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    env.set("USERPROFILE", machine.root());
    env.set("LOCALAPPDATA", machine.path("Local"));
    auto service = RuleUpdateService::create();
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service->load_rule_engine().ok());
    ASSERT_TRUE(service->load_rule_engine().ok());

    const std::filesystem::path host =
        std::filesystem::path(::getenv("VELMORA_SIM_ROOT")) / "C" / "scratch" / "Local" / "Velmora";
    const std::string file_digest =
        run("sha256sum " + quoted(host / "rules" / "rules_v1.0.0.yaml")).substr(0, 64);
    const std::string db = quoted(host / "history.db");
    EXPECT_EQ(run("sqlite3 " + db + " 'SELECT checksum FROM rule_version'"), file_digest + "\n");
    EXPECT_EQ(run("sqlite3 " + db + " 'SELECT count(*), id, version FROM rule_version'"), "1|1|2.1.0\n");
    EXPECT_EQ(run("sqlite3 " + db + " 'PRAGMA journal_mode'"), "wal\n");
    EXPECT_EQ(run("sqlite3 " + db + " 'SELECT count(*) FROM device_info'"), "0\n");
}

}  // namespace
}  // namespace velmora::services
