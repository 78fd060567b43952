// The simulated machine is offline: only loopback hosts are reached unless machine.json says
// "network": "online".
#include <gtest/gtest.h>

#include <fstream>

#include "platform/http_client.h"
#include "platform/posix/sim_machine.h"
#include "support/scratch_machine.h"

namespace velmora::platform {
namespace {

TEST(OfflineMachine, RefusesEveryHostButLoopbackBeforeLookingItUp) {
    testing::ScratchMachine machine;
    auto client = make_http_client({});
    ASSERT_TRUE(client);
    for (const char* url : {"https://www.velmora.app/update/latest.json", "http://93.184.216.34/x",
                            "http://127.0.0.1.nip.io/x", "http://[2001:db8::1]/x"}) {
        auto got = (*client)->get(url, 1024);
        ASSERT_FALSE(got) << url;
        EXPECT_NE(got.error().full_text().find("离线"), std::string::npos) << got.error().full_text();
        auto posted = (*client)->post(url, "application/json", "{}");
        ASSERT_FALSE(posted) << url;
        EXPECT_NE(posted.error().full_text().find("离线"), std::string::npos);
    }
    // Loopback is let through (nothing listens on port 9: a connection error, not the rule).
    for (const char* url : {"http://127.0.0.1:9/x", "http://localhost:9/x", "http://[::1]:9/x"}) {
        auto got = (*client)->get(url, 1024);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().full_text().find("离线"), std::string::npos) << got.error().full_text();
    }
}

TEST(OfflineMachine, AnUnreadableMachineConfigurationStaysOffline) {
    testing::ScratchMachine machine;
    std::ofstream(*sim::machine_root() + "/machine.json") << "{broken";
    auto client = make_http_client({});
    ASSERT_TRUE(client);
    auto got = (*client)->get("http://93.184.216.34/x", 1024);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full_text().find("离线"), std::string::npos);
}

}  // namespace
}  // namespace velmora::platform
