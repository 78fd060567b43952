#include "services/history.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/library_path.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::services {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::history";

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kCreateCleanHistory =
    "CREATE TABLE IF NOT EXISTS clean_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    timestamp TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),\n"
    "    freed_bytes INTEGER NOT NULL,\n"
    "    items_count INTEGER NOT NULL,\n"
    "    categories TEXT NOT NULL,\n"
    "    duration_ms INTEGER NOT NULL,\n"
    "    skipped INTEGER DEFAULT 0,\n"
    "    restore_point TEXT\n"
    ");";

constexpr std::string_view kCreateRuleVersion =
    "CREATE TABLE IF NOT EXISTS rule_version (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    version TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    checksum TEXT NOT NULL\n"
    ");";

constexpr std::string_view kCreateDeviceInfo =
    "CREATE TABLE IF NOT EXISTS device_info (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    device_id TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ");";

constexpr std::string_view kWriteRuleVersion =
    "INSERT OR REPLACE INTO rule_version (id, version, updated_at, checksum) VALUES (1, ?1, ?2, ?3)";

constexpr std::string_view kInsertCleanHistory =
    "INSERT INTO clean_history (freed_bytes, items_count, categories, duration_ms, skipped, restore_point) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The parent folder of a Windows path, or empty when it has none.
std::string parent_folder(std::string_view path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return {};
    if (sep == 2 && path.size() > 2 && path[1] == ':') return std::string(path.substr(0, 3));
    return std::string(path.substr(0, sep));
}

// A prepared statement, finalised at scope end.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

Result<std::string> require_localappdata() {
    auto value = platform::env_var("LOCALAPPDATA");
    if (!value.ok()) return std::move(value).error().with_context(std::string(kLocalAppDataMissing));
    return std::move(value).value();
}

std::string app_data_dir(std::string_view localappdata) {
    return utils::winpath::join(localappdata, "Velmora");
}

Result<std::string> history_db_path() {
    auto local = require_localappdata();
    if (!local.ok()) return std::move(local).error();
    return utils::winpath::join(app_data_dir(*local), "history.db");
}

Result<HistoryDb> HistoryDb::open(std::string_view db_path) {
    auto file = platform::library_file_path(db_path);
    if (!file.ok()) return std::move(file).error();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file->c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (code " + std::to_string(rc) +
                ")");
        e.set_code(rc);
        sqlite3_close(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return HistoryDb(db);
}

HistoryDb::HistoryDb(HistoryDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    if (this != &other) {
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

HistoryDb::~HistoryDb() {
    sqlite3_close(db_);
}

Error HistoryDb::db_error(int rc) const {
    Error e(std::string(sqlite3_errmsg(db_)) + " (code " + std::to_string(rc) + ")");
    e.set_code(rc);
    return e;
}

Status HistoryDb::execute_batch(std::string_view sql) {
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return db_error(rc);
    return ok_status();
}

Status HistoryDb::write_rule_version(std::string_view version, std::string_view updated_at,
                                     std::string_view checksum) {
    Statement stmt;
    int rc = sqlite3_prepare_v2(db_, kWriteRuleVersion.data(), static_cast<int>(kWriteRuleVersion.size()),
                                stmt.out(), nullptr);
    if (rc != SQLITE_OK) return db_error(rc);
    sqlite3_bind_text(stmt.get(), 1, version.data(), static_cast<int>(version.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 2, updated_at.data(), static_cast<int>(updated_at.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) return db_error(rc);
    return ok_status();
}

Status HistoryDb::insert_clean_history(const CleanHistoryRow& row) {
    Statement stmt;
    int rc = sqlite3_prepare_v2(db_, kInsertCleanHistory.data(), static_cast<int>(kInsertCleanHistory.size()),
                                stmt.out(), nullptr);
    if (rc != SQLITE_OK) return db_error(rc);
    sqlite3_bind_int64(stmt.get(), 1, row.freed_bytes);
    sqlite3_bind_int64(stmt.get(), 2, row.items_count);
    sqlite3_bind_text(stmt.get(), 3, row.categories.data(), static_cast<int>(row.categories.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 4, row.duration_ms);
    sqlite3_bind_int64(stmt.get(), 5, row.skipped);
    if (row.restore_point) {
        sqlite3_bind_text(stmt.get(), 6, row.restore_point->data(),
                          static_cast<int>(row.restore_point->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt.get(), 6);
    }
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) return db_error(rc);
    return ok_status();
}

Status open_history(std::string_view db_path) {
    const std::string folder = parent_folder(db_path);
    if (!folder.empty() && !platform::exists(folder)) {
        if (auto made = platform::create_directories(folder); !made.ok())
            return std::move(made).error().with_context("创建应用数据目录失败: " + folder);
        VLOG_INFO("已创建应用数据目录: " + folder);
    }
    auto db = HistoryDb::open(db_path);
    if (!db.ok()) return std::move(db).error().with_context("打开数据库文件失败: " + std::string(db_path));
    const std::pair<std::string_view, const char*> steps[] = {
        {"PRAGMA journal_mode=WAL;", "设置 WAL 模式失败"},
        {kCreateCleanHistory, "创建 clean_history 表失败"},
        {kCreateRuleVersion, "创建 rule_version 表失败"},
        {kCreateDeviceInfo, "创建 device_info 表失败"},
    };
    // Several first uses at once (a scan and a clean starting together) can meet while one of
    // them switches the file to WAL. SQLite answers some of those lock conflicts with
    // SQLITE_BUSY at once, without waiting through the busy handler, so a busy set-up step is
    // tried again until the busy time-out has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (const auto& [sql, failure] : steps) {
        for (;;) {
            auto done = db->execute_batch(sql);
            if (done.ok()) break;
            const bool busy = (done.error().code() & 0xff) == SQLITE_BUSY;
            if (!busy || std::chrono::steady_clock::now() >= deadline)
                return std::move(done).error().with_context(failure);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    VLOG_INFO("数据库初始化完成: " + std::string(db_path));
    return ok_status();
}

Status insert_clean_history(std::string_view db_path, const CleanHistoryRow& row) {
    auto db = HistoryDb::open(db_path);
    if (!db.ok()) return std::move(db).error().with_context("插入 clean_history 记录失败");
    if (auto done = db->insert_clean_history(row); !done.ok())
        return std::move(done).error().with_context("插入 clean_history 记录失败");
    return ok_status();
}

}  // namespace velmora::services
