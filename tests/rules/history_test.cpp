// The history store: schema, journal mode, repeated set-up, the two writers, bad files.
#include "services/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "log_capture_support.h"
#include "plant_on_open_support.h"
#include "platform/file_system.h"
#include "scoped_env_support.h"
#include "sqlite_query_support.h"
#include "support/clean_fixture.h"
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
    EXPECT_EQ(capture.lines(log::Level::Info),
              (std::vector<std::string>{"已创建应用数据目录 path=" + folder, "数据库初始化完成 path=" + db}));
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

TEST(OpenHistory, AFileInPlaceOfTheFolderGivesTheStageError) {
    testing::ScratchMachine machine;
    testing::make_file(machine.path("plain"));
    auto s = open_history(machine.path("plain\\sub\\history.db"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "创建应用数据目录失败: " + machine.path("plain\\sub"));
}

// The names in a folder whose names start with `prefix`.
std::vector<std::string> names_starting(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : platform::list_directory(folder).value_or({}))
        if (e.name.rfind(prefix, 0) == 0) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// A store that works: set up, a rule version and a clean row written.
void expect_store_works(const std::string& db) {
    Status opened = open_history(db);
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    {
        auto conn = HistoryDb::open(db);
        ASSERT_TRUE(conn.ok()) << conn.error().full_text();
        ASSERT_TRUE(conn->write_rule_version("1.0.0", "2026-01-01 10:00:00", std::string(64, 'a')).ok());
    }
    CleanHistoryRow row;
    row.categories = "{}";
    ASSERT_TRUE(insert_clean_history(db, row).ok());
    EXPECT_EQ(query_rows(db, "PRAGMA journal_mode"), Rows{{"wal"}});
    EXPECT_EQ(query_rows(db, "SELECT count(*) FROM clean_history"), Rows{{"1"}});
}

// A damaged store is moved aside (a link removed) and made afresh; the first try of every later
// load works again.
TEST(OpenHistory, ADamagedStoreIsMovedAsideAndMadeAfresh) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& db, const std::string& outside)> make;
        bool moved_aside;  // false: a link, removed
    };
    const std::vector<Case> cases = {
        {"random bytes",
         [](const std::string& db, const std::string&) {
             std::string bytes(8192, '\0');
             for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
             testing::make_file(db, bytes);
             return true;
         },
         true},
        {"truncated",
         [](const std::string& db, const std::string&) {
             EXPECT_TRUE(open_history(db).ok());
             CleanHistoryRow row;
             row.categories = std::string(3000, 'c');
             for (int i = 0; i < 40; ++i) EXPECT_TRUE(insert_clean_history(db, row).ok());
             auto whole = platform::read_file(db);
             if (!whole.ok() || whole->size() < 8192) return false;
             testing::make_file(db, whole->substr(0, whole->size() / 2));
             return true;
         },
         true},
        {"a folder with a file in it",
         [](const std::string& db, const std::string&) {
             testing::make_file(db + "\\inside.txt", "keep me");
             return true;
         },
         true},
        {"a link to a file elsewhere",
         [](const std::string& db, const std::string& outside) {
             testing::make_file(outside, std::string(4096, 'o'));
             return testing::make_link(db, outside);
         },
         false},
        {"a dangling link",
         [](const std::string& db, const std::string& outside) {
             return testing::make_link(db, outside + ".none");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchMachine machine;
        const std::string folder = machine.path("Velmora");
        const std::string db = folder + "\\history.db";
        const std::string outside = machine.path("elsewhere\\other.db");
        ASSERT_TRUE(platform::create_directories(folder).ok());
        ASSERT_TRUE(platform::create_directories(testing::parent_of(outside)).ok());
        if (!c.make(db, outside)) GTEST_SKIP() << "this lane cannot make the case";
        const std::string outside_before = testing::snapshot_of(outside);

        testing::LogCapture capture;
        if (!c.moved_aside && testing::links_act_as_targets()) {
            // The link can only be refused here: the set-up fails and the other file stays.
            Status refused = open_history(db);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().full_text().find("无法只移除链接本身"), std::string::npos)
                << refused.error().full_text();
            EXPECT_EQ(testing::snapshot_of(outside), outside_before);
            continue;
        }
        expect_store_works(db);
        const auto aside = names_starting(folder, "history.db.damaged-");
        if (c.moved_aside) {
            ASSERT_FALSE(aside.empty());
            EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(history\.db\.damaged-\d+)"))) << aside[0];
            for (const auto& companion : aside)  // the companions go with it, under its name
                EXPECT_EQ(companion.rfind(aside[0], 0), 0u) << companion;
            const auto warnings = capture.lines(log::Level::Warn);
            EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                                "历史数据库已损坏，已移到一旁并重新创建 path=" + folder + "\\" + aside[0]),
                      warnings.end());
        } else {
            EXPECT_TRUE(capture.contains(log::Level::Warn, "应用数据文件是链接，已移除: " + db));
        }
        EXPECT_EQ(testing::snapshot_of(outside), outside_before);
        // Once mended, nothing more is moved.
        ASSERT_TRUE(open_history(db).ok());
        EXPECT_EQ(names_starting(folder, "history.db.damaged-").size(), aside.size());
    }
}

// The store's names never lead the writes elsewhere: a link at the database or a companion is
// removed, a file with a second name is renamed aside; the other file stays as it was.
TEST(OpenHistory, LinksAndSecondNamesAtTheStoreNeverLeadTheWrites) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        for (bool hard : {false, true}) {
            SCOPED_TRACE(std::string(suffix) + (hard ? " hard link" : " link"));
            testing::ScratchMachine machine;
            const std::string folder = machine.path("Velmora");
            const std::string db = folder + "\\history.db";
            const std::string name = db + suffix;
            const std::string outside = machine.path("alice\\other.db");
            ASSERT_TRUE(open_history(outside).ok());  // someone else's SQLite file
            ASSERT_TRUE(platform::create_directories(folder).ok());
            const std::string outside_before = testing::snapshot_of(outside);
            if (!(hard ? testing::make_hard_link(name, outside) : testing::make_link(name, outside)))
                GTEST_SKIP() << "this lane cannot make the link";

            testing::LogCapture capture;
            if (!hard && testing::links_act_as_targets()) {
                // The link can only be refused here: the set-up fails and the other file stays.
                EXPECT_FALSE(open_history(db).ok());
                EXPECT_EQ(testing::snapshot_of(outside), outside_before);
                continue;
            }
            expect_store_works(db);
            EXPECT_EQ(testing::snapshot_of(outside), outside_before);
            EXPECT_EQ(query_rows(outside, "SELECT count(*) FROM clean_history"), Rows{{"0"}});
            if (hard) {
                const auto aside = names_starting(folder, std::string("history.db") + suffix + ".aside-");
                ASSERT_EQ(aside.size(), 1u);
                EXPECT_TRUE(capture.contains(
                    log::Level::Warn,
                    "应用数据文件有多个名称（硬链接），已改名为: " + folder + "\\" + aside[0]));
            } else {
                EXPECT_TRUE(capture.contains(log::Level::Warn, "应用数据文件是链接，已移除: " + name));
            }
        }
    }
}

// Links planted at the store's names at the moment SQLite opens each of them, as the user's own
// program racing the elevated one would: SQLite gets no file through them, the other file stays
// byte for byte, the store works again afterwards, and no "-shm" ever appears.
TEST(HistoryStore, LinksPlantedAsSQLiteOpensEachNameLeadNowhere) {
    struct Case {
        const char* suffix;
        bool first_set_up;  // the rollback journal is opened only while the store is first made
    };
    const Case cases[] = {{"", false}, {"-wal", false}, {"-journal", true}};
    for (const auto& c : cases) {
        for (bool hard : {false, true}) {
            SCOPED_TRACE(std::string(c.suffix) + (hard ? " hard link" : " link"));
            testing::ScratchMachine machine;
            const std::string folder = machine.path("Velmora");
            const std::string db = folder + "\\history.db";
            const std::string name = db + c.suffix;
            const std::string victim = machine.path("alice\\victim.bin");
            std::string pattern(40000, '\0');
            for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 % 251);
            testing::make_file(victim, pattern);
            ASSERT_TRUE(platform::create_directories(folder).ok());
            if (!c.first_set_up) ASSERT_TRUE(open_history(db).ok());

            Status attacked = ok_status();
            {
                testing::PlantOnOpen plant(name, victim, hard);
                attacked = open_history(db);
                if (plant.failed()) GTEST_SKIP() << "this lane cannot make the link";
                ASSERT_TRUE(plant.planted());
            }
            ASSERT_FALSE(attacked.ok());
            EXPECT_NE(attacked.error().full_text().find("应用数据文件是链接且无法移除: " + name),
                      std::string::npos)
                << attacked.error().full_text();
            EXPECT_EQ(testing::snapshot_of(victim), pattern);
            EXPECT_FALSE(platform::exists(db + "-shm"));
            if (!hard && testing::links_act_as_targets()) continue;  // such a link can only be refused

            expect_store_works(db);
            EXPECT_EQ(testing::snapshot_of(victim), pattern);
            EXPECT_FALSE(platform::exists(db + "-shm"));
        }
    }
}

// One connection at a time in the process: a second waits until the first has closed, and a
// damaged store is moved aside only then.
TEST(OpenHistory, ConnectionsTakeTurns) {
    testing::ScratchMachine machine;
    const std::string db = machine.path("history.db");
    testing::make_file(db, std::string(4096, 'g'));
    std::atomic<bool> closing{false};
    std::promise<void> opened;
    std::thread holder([&] {
        auto held = HistoryDb::open(db);
        EXPECT_TRUE(held.ok()) << held.error().full_text();
        opened.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(names_starting(machine.root(), "history.db.damaged-").empty());
        closing = true;  // the turn passes on once `held` is gone
    });
    opened.get_future().wait();
    Status second = open_history(db);
    EXPECT_TRUE(closing);
    holder.join();
    ASSERT_TRUE(second.ok()) << second.error().full_text();
    EXPECT_EQ(names_starting(machine.root(), "history.db.damaged-").size(), 1u);
}

}  // namespace
}  // namespace velmora::services
