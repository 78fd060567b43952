#include "services/history.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "platform/library_path.h"
#include "services/app_data.h"
#include "services/history_vfs.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::services {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::history";

constexpr int kBusyTimeoutMs = 5000;
constexpr std::chrono::milliseconds kIoRetryPause{250};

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

// The files SQLite keeps beside the database.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// The code of the error for a store path that holds something other than a regular file.
constexpr int kNotRegularFile = -1001;

// One connection at a time in this process: each connection keeps SQLite's exclusive lock for
// its life, so a second one could only wait for it anyway. A damaged store is moved aside only
// while holding this turn too.
class StoreTurn {
public:
    static std::optional<StoreTurn> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_for(lock, limit, [] { return !taken_; })) return std::nullopt;
        taken_ = true;
        return StoreTurn();
    }
    StoreTurn(StoreTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    StoreTurn& operator=(StoreTurn&& other) noexcept {
        if (this != &other) {
            release();
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    ~StoreTurn() { release(); }

private:
    StoreTurn() = default;
    void release() {
        if (!std::exchange(held_, false)) return;
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
        }
        free_.notify_one();
    }

    bool held_ = true;
    static inline std::mutex mutex_;
    static inline std::condition_variable free_;
    static inline bool taken_ = false;
};

Error busy_error() {
    return Error("database is locked (code " + std::to_string(SQLITE_BUSY) + ")").set_code(SQLITE_BUSY);
}

// Damage that a fresh store mends: the path holds no regular file, or SQLite finds no database
// or a corrupt one there. A passing I/O error or a lock is not damage.
bool is_damage(const Error& error) {
    if (error.code() == kNotRegularFile) return true;
    const int primary = error.code() > 0 ? (error.code() & 0xff) : 0;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Links at the database's name or its companions' are removed, files with a second name renamed
// aside; then the database's own name must hold a regular file or nothing. Caller holds the
// store's turn.
Status clear_store_names(std::string_view db_path) {
    if (Status cleared = app_data::clear_own_file(db_path); !cleared.ok()) return cleared;
    for (std::string_view suffix : kCompanionSuffixes) {
        if (Status cleared = app_data::clear_own_file(std::string(db_path) + std::string(suffix));
            !cleared.ok())
            return cleared;
    }
    if (platform::exists(db_path) && !platform::is_regular_file(db_path))
        return Error("历史数据库路径不是普通文件: " + std::string(db_path)).set_code(kNotRegularFile);
    return ok_status();
}

// Moves the damaged store and its companions aside as "history.db.damaged-<unix seconds>"
// (with "-wal", "-shm", "-journal" after it); a link is removed rather than moved. Caller holds
// the store's turn.
Status move_store_aside(std::string_view db_path) {
    const std::string aside = app_data::free_name_beside(
        db_path, ".damaged-" + std::to_string(platform::unix_time_of(platform::now()).seconds));
    const auto move_one = [](const std::string& from, const std::string& to) -> Status {
        // Links were removed (or refused) before the store was opened; what stands is moved.
        if (!platform::exists(from)) return ok_status();
        if (Status cleared = app_data::clear_own_file(from); !cleared.ok()) return cleared;
        if (!platform::exists(from)) return ok_status();
        return platform::rename_replace(from, to);
    };
    if (Status moved = move_one(std::string(db_path), aside); !moved.ok())
        return std::move(moved).error().with_context("无法移走损坏的历史数据库: " + std::string(db_path));
    for (std::string_view suffix : kCompanionSuffixes) {
        const std::string from = std::string(db_path) + std::string(suffix);
        if (Status moved = move_one(from, aside + std::string(suffix)); !moved.ok())
            return std::move(moved).error().with_context("无法移走损坏的历史数据库: " + from);
    }
    VLOG_WARN("历史数据库已损坏，已移到一旁并重新创建", {"path", aside});
    return ok_status();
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

struct HistoryDb::Session {
    StoreTurn turn;
    std::unique_ptr<history_vfs::FolderGrant> grant;
};

Result<HistoryDb> HistoryDb::open(std::string_view db_path) {
    auto turn = StoreTurn::wait(std::chrono::milliseconds(kBusyTimeoutMs));
    if (!turn) return busy_error();
    // The names are cleared before SQLite opens anything (a pipe would hold it for ever); SQLite's
    // own opens then go through the checks of the store's VFS.
    if (Status clear = clear_store_names(db_path); !clear.ok()) return std::move(clear).error();
    auto vfs = history_vfs::name();
    if (!vfs) return std::move(vfs).error();
    const std::string folder = parent_folder(db_path);
    auto held = platform::hold_folder(folder);
    if (!held) {
        if (platform::is_refused_entry(held.error()))
            return app_data::refused_own_file_error(folder, held.error());
        return std::move(held).error();
    }
    auto file = platform::library_file_path(db_path);
    if (!file.ok()) return std::move(file).error();
    const size_t sep = file->find_last_of("\\/");
    auto session = std::make_unique<Session>(Session{std::move(*turn), nullptr});
    session->grant = std::make_unique<history_vfs::FolderGrant>(
        sep == std::string::npos ? std::string() : file->substr(0, sep), folder, std::move(held).value());

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file->c_str(), &db, flags, *vfs);
    if (rc != SQLITE_OK) {
        Error e = refusal_or(rc, db, *session);
        sqlite3_close(db);
        return e;
    }
    HistoryDb opened(db, std::move(session));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Before anything reads the file: the write-ahead log's index then stays in this process's
    // memory and SQLite never makes a "-shm" file beside the store.
    if (Status exclusive = opened.execute_batch("PRAGMA locking_mode=EXCLUSIVE;"); !exclusive.ok())
        return std::move(exclusive).error();
    return opened;
}

void HistoryDb::close() {
    if (!db_) return;
    sqlite3_close(std::exchange(db_, nullptr));
    session_.reset();
}

HistoryDb::HistoryDb(sqlite3* db, std::unique_ptr<Session> session) : db_(db), session_(std::move(session)) {}

HistoryDb::HistoryDb(HistoryDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), session_(std::move(other.session_)) {}

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        session_ = std::move(other.session_);
    }
    return *this;
}

HistoryDb::~HistoryDb() {
    close();
}

// SQLite's error, or the refusal of one of the store's files behind it.
Error HistoryDb::refusal_or(int rc, sqlite3* db, Session& session) {
    if (auto refused = session.grant->take_refusal())
        return app_data::refused_own_file_error(refused->path, std::move(refused->reason));
    Error e(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (code " + std::to_string(rc) + ")");
    e.set_code(rc);
    return e;
}

Error HistoryDb::db_error(int rc) const {
    return refusal_or(rc, db_, *session_);
}

Status HistoryDb::execute_batch(std::string_view sql) {
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return db_error(rc);
    return ok_status();
}

Status HistoryDb::structure_ok() {
    Statement stmt;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, stmt.out(), nullptr);
    if (rc != SQLITE_OK) return db_error(rc);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return db_error(rc);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const std::string verdict = text ? text : "";
    if (verdict != "ok")
        return Error(verdict + " (code " + std::to_string(SQLITE_CORRUPT) + ")").set_code(SQLITE_CORRUPT);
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

namespace {

// Opens the database and runs the set-up steps once.
Status prepare_store(std::string_view db_path) {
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
            const bool busy = done.error().code() > 0 && (done.error().code() & 0xff) == SQLITE_BUSY;
            if (!busy || std::chrono::steady_clock::now() >= deadline)
                return std::move(done).error().with_context(failure);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A file damaged past its first page still passes the statements above and would fail every
    // later write; the store is small, so its structure is checked whole.
    if (auto checked = db->structure_ok(); !checked.ok())
        return std::move(checked).error().with_context("历史数据库结构检查失败");
    return ok_status();
}

}  // namespace

Status open_history(std::string_view db_path) {
    const std::string folder = parent_folder(db_path);
    if (!folder.empty()) {
        const bool existed = platform::exists(folder);
        if (auto made = app_data::ensure_own_folder(folder); !made.ok())
            return std::move(made).error().with_context("创建应用数据目录失败: " + folder);
        if (!existed) VLOG_INFO("已创建应用数据目录", {"path", folder});
    }
    Status prepared = prepare_store(db_path);
    if (!prepared.ok() && prepared.error().code() > 0 && (prepared.error().code() & 0xff) == SQLITE_IOERR) {
        // A passing I/O error (once seen as SQLITE_IOERR_SHMSIZE right after a clean, not
        // repeated since) gets one more try after a short pause; a lasting one stays a failure.
        VLOG_WARN("历史数据库初始化遇到 I/O 错误，稍后重试一次", {"error", prepared.error().full_text()});
        std::this_thread::sleep_for(kIoRetryPause);
        prepared = prepare_store(db_path);
    }
    if (!prepared.ok() && is_damage(prepared.error())) {
        // A damaged store would fail every load for good: it goes aside and a fresh one is made,
        // in the store's turn, so that no connection of this process has it open meanwhile.
        {
            auto turn = StoreTurn::wait(std::chrono::milliseconds(kBusyTimeoutMs));
            if (!turn) return prepared;
            VLOG_WARN("历史数据库不可用", {"error", prepared.error().full_text()});
            if (Status moved = move_store_aside(db_path); !moved.ok()) return prepared;
        }
        prepared = prepare_store(db_path);
    }
    if (!prepared.ok()) return prepared;
    VLOG_INFO("数据库初始化完成", {"path", std::string(db_path)});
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
