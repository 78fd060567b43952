// The history store's write-ahead log swapped for a link while a connection holds it (the
// stand-in only: Windows' SQLite holds the log without delete sharing, so no one can swap it).
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "services/history.h"
#include "sqlite_query_support.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(HistoryStore, ALinkPutAtTheLogBeforeItsConnectionClosesLeadsNowhere) {
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "link");
        testing::ScratchMachine machine;
        const std::string db = machine.path("Velmora\\history.db");
        const std::string wal = db + "-wal";
        const std::string victim = machine.path("alice\\victim.bin");
        const std::string pattern(40000, 'v');
        testing::make_file(victim, pattern);
        ASSERT_TRUE(open_history(db).ok());
        {
            auto conn = HistoryDb::open(db);
            ASSERT_TRUE(conn.ok()) << conn.error().full_text();
            ASSERT_TRUE(conn->write_rule_version("2.1.0", "2026-01-01 10:00:00", std::string(64, 'c')).ok());
            ASSERT_TRUE(platform::exists(wal));
            ASSERT_TRUE(platform::remove_file(wal).ok());
            ASSERT_TRUE(hard ? testing::make_hard_link(wal, victim) : testing::make_link(wal, victim));
        }  // the close checkpoints the log and deletes its name
        EXPECT_EQ(testing::snapshot_of(victim), pattern);
        EXPECT_FALSE(platform::exists(db + "-shm"));

        // The next connection clears the name first, and the store goes on with what the first
        // one wrote.
        CleanHistoryRow row;
        row.categories = "{}";
        ASSERT_TRUE(insert_clean_history(db, row).ok());
        EXPECT_EQ(testing::snapshot_of(victim), pattern);
        EXPECT_EQ(testing::query_rows(db, "SELECT version, checksum FROM rule_version"),
                  (Rows{{"2.1.0", std::string(64, 'c')}}));
        EXPECT_EQ(testing::query_rows(db, "SELECT count(*) FROM clean_history"), Rows{{"1"}});
        EXPECT_FALSE(platform::exists(db + "-shm"));
    }
}

}  // namespace
}  // namespace velmora::services
