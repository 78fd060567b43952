#include "sqlite_query_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/library_path.h"

namespace velmora::testing {
namespace {

sqlite3* open_db(const std::string& db_path) {
    auto file = platform::library_file_path(db_path);
    EXPECT_TRUE(file.ok()) << db_path;
    if (!file.ok()) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db_path << ": " << (db ? sqlite3_errmsg(db) : "");
        sqlite3_close(db);
        return nullptr;
    }
    // As the program opens the store: the log's index in memory, so no "-shm" is left behind.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
    return db;
}

}  // namespace

std::vector<std::vector<std::string>> query_rows(const std::string& db_path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = open_db(db_path);
    if (!db) return rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void execute_sql(const std::string& db_path, const std::string& sql) {
    sqlite3* db = open_db(db_path);
    if (!db) return;
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

}  // namespace velmora::testing
