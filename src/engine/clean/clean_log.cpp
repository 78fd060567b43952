#include "engine/clean/clean_log.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "services/analytics.h"
#include "services/app_data.h"
#include "services/history.h"
#include "utils/log.h"
#include "utils/path_resolver.h"
#include "utils/saturating.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

// Enough for every clean of one second; past it the log is given up.
constexpr unsigned kMaxSameSecondLogs = 1000;

std::mutex g_clock_mutex;
std::function<platform::SystemTimePoint()> g_clock;

platform::SystemTimePoint log_clock_now() {
    std::lock_guard lock(g_clock_mutex);
    return g_clock ? g_clock() : platform::now();
}

Json entry_log_json(const CleanLogEntry& e) {
    Json j = Json::object();
    j["path"] = e.path;
    j["size_bytes"] = e.size_bytes;
    j["result"] = std::string(result_log_name(e.result));
    j["skip_reason"] = e.skip_reason ? Json(std::string(reason_log_name(*e.skip_reason))) : Json(nullptr);
    j["category"] = e.category;
    if (!e.failed_files.empty()) j["failed_files"] = failed_files_json(e.failed_files, &reason_log_name);
    return j;
}

void write_clean_log(const CleanOutcome& outcome) {
    auto local = platform::env_var("LOCALAPPDATA");
    if (!local) {
        VLOG_ERROR("LOCALAPPDATA 环境变量未设置，无法写入清理日志");
        return;
    }
    const std::string dir = utils::winpath::join(services::app_data_dir(*local), "logs");

    std::string text;
    try {
        text = clean_log_json(outcome, services::new_uuid_v4()).dump(2);
    } catch (const nlohmann::json::exception& e) {
        VLOG_ERROR("序列化清理日志失败", {"error", e.what()});
        return;
    }
    // A real folder of the program's own: a link planted there is replaced, never written through.
    if (Status made = services::app_data::ensure_own_folder(dir); !made) {
        VLOG_ERROR("创建日志目录失败", {"dir", dir}, {"error", made.error().full_text()});
        return;
    }
    const platform::CalendarTime now = platform::to_local(log_clock_now());
    // Created, never replaced: a clean of the same second takes the next free name.
    std::string path;
    Status written = Error("no free clean log name");
    for (unsigned attempt = 1; attempt <= kMaxSameSecondLogs; ++attempt) {
        path = utils::winpath::join(dir, clean_log_file_name(now, attempt));
        written = platform::write_new_file(path, text);
        if (written || platform::fs_error_kind(written.error()) != platform::FsErrorKind::AlreadyExists)
            break;
    }
    if (!written) {
        VLOG_ERROR("写入清理日志文件失败", {"path", path}, {"error", written.error().full_text()});
        return;
    }
    VLOG_INFO("清理日志已写入", {"path", path});
}

void write_history_row(const CleanOutcome& outcome) {
    auto db_path = services::history_db_path();
    if (!db_path) {
        VLOG_WARN("初始化 HistoryService 失败，跳过历史记录", {"error", db_path.error().full_text()});
        return;
    }
    if (Status opened = services::open_history(*db_path); !opened) {
        VLOG_WARN("数据库初始化失败，跳过历史记录", {"error", opened.error().full_text()});
        return;
    }
    services::CleanHistoryRow row;
    row.freed_bytes = static_cast<int64_t>(outcome.total_freed_bytes);
    row.items_count = outcome.items_count;
    row.categories = category_totals_json(outcome.entries);
    row.duration_ms = static_cast<int64_t>(outcome.duration_ms);
    row.skipped = outcome.skipped_count;
    row.restore_point = std::nullopt;
    if (Status inserted = services::insert_clean_history(*db_path, row); !inserted) {
        VLOG_WARN("记录清理历史失败", {"error", inserted.error().full_text()});
        return;
    }
    VLOG_INFO("已记录清理历史: 释放 " + std::to_string(outcome.total_freed_bytes) + " 字节, " +
              std::to_string(outcome.items_count) + " 项, 耗时 " + std::to_string(outcome.duration_ms) +
              "ms");
}

}  // namespace

Json clean_log_json(const CleanOutcome& outcome, const std::string& session_id) {
    Json entries = Json::array();
    for (const auto& e : outcome.entries) entries.push_back(entry_log_json(e));
    Json j = Json::object();
    j["session_id"] = session_id;
    j["started_at"] = outcome.started_at;
    j["completed_at"] = outcome.completed_at;
    j["restore_point"] = outcome.restore_point ? Json(*outcome.restore_point) : Json(nullptr);
    j["total_freed_bytes"] = outcome.total_freed_bytes;
    j["duration_ms"] = outcome.duration_ms;
    j["items_count"] = outcome.items_count;
    j["skipped_count"] = outcome.skipped_count;
    j["entries"] = std::move(entries);
    return j;
}

std::string category_totals_json(const std::vector<CleanLogEntry>& entries) {
    std::map<std::string, uint64_t> totals;
    for (const auto& e : entries) {
        if (e.result == CleanResult::Success) utils::add_saturating(totals[e.category], e.size_bytes);
    }
    Json list = Json::array();
    for (const auto& [name, bytes] : totals) {
        Json item = Json::object();
        item["bytes"] = bytes;
        item["name"] = name;
        list.push_back(std::move(item));
    }
    try {
        return list.dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

std::string clean_log_file_name(const platform::CalendarTime& t, unsigned attempt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "clean_%04d-%02d-%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string name = buf;
    if (attempt > 1) name += "_" + std::to_string(attempt);
    return name + ".json";
}

void record_clean_outcome(const CleanOutcome& outcome) {
    write_clean_log(outcome);
    write_history_row(outcome);
}

void set_clean_log_clock(std::function<platform::SystemTimePoint()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

}  // namespace velmora::engine
