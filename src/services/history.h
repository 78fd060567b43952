// The history store: the SQLite database "history.db" in the app-data folder, in write-ahead-log
// mode. It keeps the rule library's version and checksum at its last load (one row) and one row
// per clean. The program only writes to it.
//
// open_history prepares the file (folder, journal mode, tables) and closes it again; each writer
// then opens its own short-lived connection (HistoryDb), runs one statement and closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

struct sqlite3;

namespace velmora::services {

inline constexpr std::string_view kLocalAppDataMissing = "环境变量 LOCALAPPDATA 未设置，无法确定应用数据目录";

// The value of LOCALAPPDATA; the error names the variable over the lookup's own error.
Result<std::string> require_localappdata();

// The app-data folder: "Velmora" under the given local application-data folder.
std::string app_data_dir(std::string_view localappdata);

// "%LOCALAPPDATA%\Velmora\history.db".
Result<std::string> history_db_path();

// Creates the folder when missing, sets WAL mode and creates the three tables when missing.
// May run any number of times on the same file. Leaves no connection open.
// A store that is damaged (not a regular file, not a database, corrupt) is moved aside with its
// companions ("history.db.damaged-<unix seconds>") and made afresh while no connection of the
// process has it open; a link at any of its names is removed, never followed.
Status open_history(std::string_view db_path);

// One row of clean_history; `id` and `timestamp` are filled by the database.
struct CleanHistoryRow {
    int64_t freed_bytes = 0;
    int64_t items_count = 0;
    std::string categories;  // JSON text
    int64_t duration_ms = 0;
    int64_t skipped = 0;
    std::optional<std::string> restore_point;
};

// One connection: read-write, created when missing (links at the database's names removed and
// files with a second name renamed aside first), no per-connection mutex (one thread uses it),
// extended result codes, busy time-out 5,000 ms, SQLite's exclusive locking mode. Every file of
// the store is opened and deleted through the checks of history_vfs.h. One connection at a time
// in the process: a second waits for the first up to the busy time-out. Closed at scope end.
// A store file the checks refuse fails the call with app_data's refusal ("应用数据文件是链接且
// 无法移除: {path}").
class HistoryDb {
public:
    // Errors carry SQLite's message and result code.
    static Result<HistoryDb> open(std::string_view db_path);

    HistoryDb(HistoryDb&& other) noexcept;
    HistoryDb& operator=(HistoryDb&& other) noexcept;
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb();

    // Runs SQL text without parameters (one or more statements).
    Status execute_batch(std::string_view sql);

    // SQLite's quick structure check; a damaged file fails with SQLITE_CORRUPT.
    Status structure_ok();

    // INSERT OR REPLACE of the single rule_version row (id 1).
    Status write_rule_version(std::string_view version, std::string_view updated_at,
                              std::string_view checksum);

    // INSERT of one clean_history row.
    Status insert_clean_history(const CleanHistoryRow& row);

private:
    struct Session;  // the connection's turn and its folder grant
    HistoryDb(sqlite3* db, std::unique_ptr<Session> session);
    void close();
    static Error refusal_or(int rc, sqlite3* db, Session& session);
    Error db_error(int rc) const;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Session> session_;
};

// The clean-history writer: its own connection on a prepared database, one insert. A failure
// carries the context "插入 clean_history 记录失败".
Status insert_clean_history(std::string_view db_path, const CleanHistoryRow& row);

}  // namespace velmora::services
