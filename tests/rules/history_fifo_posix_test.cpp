// The history store as a pipe (the Linux lane can make one in the simulated machine).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/posix/sim_machine.h"
#include "services/history.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

TEST(OpenHistory, APipeInPlaceOfTheStoreIsMovedAsideWithoutWaiting) {
    testing::ScratchMachine machine;
    const std::string db = machine.path("history.db");
    auto host = platform::sim::resolve(db, platform::sim::FinalLink::NotFollowed,
                                       platform::sim::Missing::FinalAllowed);
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(::mkfifo(host->host.c_str(), 0600), 0);
    ASSERT_TRUE(open_history(db).ok());
    EXPECT_TRUE(platform::is_regular_file(db));
    bool aside = false;
    for (const auto& e : platform::list_directory(machine.root()).value_or({}))
        aside |= e.name.rfind("history.db.damaged-", 0) == 0;
    EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace velmora::services
