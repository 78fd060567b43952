// The history store: schema, journal mode, repeated set-up, the two writers, bad files.
#include "services/history.h"

#include <gtest/gtest.h>

#include <regex>

#include "log_capture_support.h"
#include "platform/file_system.h"
#include "scoped_env_support.h"
#include "sqlite_query_support.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing::query_rows;

// name, type, notnull, default, primary key (PRAGMA table_info).
Rows columns(const std::string& db, const std::string& table) {
    Rows rows = query_rows(db, "PRAGMA table_info(" + table + ")");
    for (auto& r : rows) r.erase(r.begin());  // drop the column number
    return rows;
}

TEST(HistoryDbPath, FromLocalAppData) {
    testing::ScopedEnv env;
    env.set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    auto path = history_db_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, "C:\\Users\\u\\AppData\\Local\\Velmora\\history.db");
    env.unset("LOCALAPPDATA");
    path = history_db_path();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message(), "环境变量 LOCALAPPDATA 未设置，无法确定应用数据目录");
    EXPECT_EQ(path.error().causes().size(), 1u);
}

TEST(OpenHistory, FirstUseCreatesFolderFileAndExactSchema) {
    testing::ScratchMachine machine;
    testing::LogCapture capture;
    const std::string folder = machine.path("Local\\Velmora");
    const std::string db = folder + "\\history.db";
    ASSERT_TRUE(open_history(db).ok());
    EXPECT_TRUE(platform::exists(db));
    EXPECT_EQ(capture.messages(log::Level::Info),
              (std::vector<std::string>{"已创建应用数据目录: " + folder, "数据库初始化完成: " + db}));
    EXPECT_EQ(query_rows(db, "PRAGMA journal_mode"), Rows{{"wal"}});
    EXPECT_EQ(columns(db, "clean_history"),
              (Rows{{"id", "INTEGER", "0", "NULL", "1"},
                    {"timestamp", "TEXT", "1", "datetime('now', 'localtime')", "0"},
                    {"freed_bytes", "INTEGER", "1", "NULL", "0"},
                    {"items_count", "INTEGER", "1", "NULL", "0"},
                    {"categories", "TEXT", "1", "NULL", "0"},
                    {"duration_ms", "INTEGER", "1", "NULL", "0"},
                    {"skipped", "INTEGER", "0", "0", "0"},
                    {"restore_point", "TEXT", "0", "NULL", "0"}}));
    EXPECT_EQ(columns(db, "rule_version"), (Rows{{"id", "INTEGER", "0", "NULL", "1"},
                                                 {"version", "TEXT", "1", "NULL", "0"},
                                                 {"updated_at", "TEXT", "1", "NULL", "0"},
                                                 {"checksum", "TEXT", "1", "NULL", "0"}}));
    EXPECT_EQ(columns(db, "device_info"), (Rows{{"id", "INTEGER", "0", "NULL", "1"},
                                                {"device_id", "TEXT", "1", "NULL", "0"},
                                                {"created_at", "TEXT", "1", "NULL", "0"}}));
    // AUTOINCREMENT and the CHECK constraints are part of the declarations.
    const Rows sql = query_rows(db, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::string all;
    for (const auto& r : sql) all += r[0] + "\n";
    EXPECT_NE(all.find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos) << all;
    EXPECT_NE(all.find("id INTEGER PRIMARY KEY CHECK (id = 1),\n    version"), std::string::npos) << all;
    EXPECT_NE(all.find("id INTEGER PRIMARY KEY CHECK (id = 1),\n    device_id"), std::string::npos) << all;
}

TEST(OpenHistory, RunsAgainWithoutChangeAndWritersWork) {
    testing::ScratchMachine machine;
    const std::string db = machine.path("history.db");
    ASSERT_TRUE(open_history(db).ok());
    const Rows schema = query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name");
    ASSERT_TRUE(open_history(db).ok());
    EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name"), schema);

    for (const char* when : {"2026-01-01 10:00:00", "2026-01-02 11:00:00"}) {
        auto conn = HistoryDb::open(db);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->write_rule_version("2.1.0", when, std::string(64, 'a')).ok());
    }
    EXPECT_EQ(query_rows(db, "SELECT id, version, updated_at, checksum FROM rule_version"),
              (Rows{{"1", "2.1.0", "2026-01-02 11:00:00", std::string(64, 'a')}}));

    CleanHistoryRow row;
    row.freed_bytes = 5000000000;
    row.items_count = 3;
    row.categories = R"({"system":1})";
    row.duration_ms = 42;
    row.skipped = 1;
    ASSERT_TRUE(insert_clean_history(db, row).ok());
    row.restore_point = "还原点";
    ASSERT_TRUE(insert_clean_history(db, row).ok());
    testing::execute_sql(db,
                         "INSERT INTO clean_history (freed_bytes, items_count, categories, duration_ms) "
                         "VALUES (1, 1, '{}', 1)");
    const Rows rows = query_rows(db,
                                 "SELECT id, freed_bytes, items_count, categories, duration_ms, skipped, "
                                 "restore_point FROM clean_history");
    EXPECT_EQ(rows, (Rows{{"1", "5000000000", "3", R"({"system":1})", "42", "1", "NULL"},
                          {"2", "5000000000", "3", R"({"system":1})", "42", "1", "还原点"},
                          {"3", "1", "1", "{}", "1", "0", "NULL"}}));
    const std::regex local_time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    for (const auto& r : query_rows(db, "SELECT timestamp FROM clean_history"))
        EXPECT_TRUE(std::regex_match(r[0], local_time)) << r[0];
    EXPECT_TRUE(query_rows(db, "SELECT * FROM device_info").empty());
}

TEST(OpenHistory, BadFilesGiveTheStageErrors) {
    testing::ScratchMachine machine;
    // Not a database: the journal-mode statement fails.
    const std::string garbage = machine.path("garbage.db");
    testing::make_file(garbage, std::string(4096, 'g'));
    auto s = open_history(garbage);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "设置 WAL 模式失败");
    EXPECT_NE(s.error().full_text().find("file is not a database"), std::string::npos)
        << s.error().full_text();

    // A folder where the file should be.
    const std::string folder = machine.path("folder.db");
    ASSERT_TRUE(platform::create_directories(folder).ok());
    s = open_history(folder);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message() == "打开数据库文件失败: " + folder ||
                s.error().message() == "设置 WAL 模式失败")
        << s.error().full_text();

    // A file where the folder should be.
    testing::make_file(machine.path("plain"));
    s = open_history(machine.path("plain\\sub\\history.db"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "创建应用数据目录失败: " + machine.path("plain\\sub"));
}

}  // namespace
}  // namespace velmora::services
