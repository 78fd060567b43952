#include "engine/clean/clean_model.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/arg_decode.h"

namespace velmora::engine {
namespace {

constexpr std::string_view kExpecting = "struct CleanTarget";
constexpr std::array<std::string_view, 4> kKeys = {"path", "sizeBytes", "category", "ruleId"};
constexpr std::string_view kKeptPathKey = "keptPath";

Error missing_field(std::string_view key) {
    return Error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
    return Error("duplicate field `" + std::string(key) + "`");
}

// Fills field `index` (in declaration order) of the target from a JSON value.
Status read_field(CleanTarget& t, size_t index, const Json& v) {
    auto text = [&](std::string& out) -> Status {
        auto r = app::decode_json<std::string>(v);
        if (!r) return std::move(r).error();
        out = std::move(r).value();
        return ok_status();
    };
    switch (index) {
        case 0: return text(t.path);
        case 1: {
            auto r = app::decode_json<uint64_t>(v);
            if (!r) return std::move(r).error();
            t.size_bytes = *r;
            return ok_status();
        }
        case 2: return text(t.category);
        default: return text(t.rule_id);
    }
}

}  // namespace

Result<CleanTarget> CleanTarget::decode_json(const Json& value) {
    CleanTarget t;
    if (value.is_array()) {
        if (value.size() != kKeys.size())
            return Error("invalid length " + std::to_string(value.size()) + ", expected " +
                         std::string(kExpecting) + " with 4 elements");
        for (size_t i = 0; i < kKeys.size(); ++i) {
            if (Status s = read_field(t, i, value[i]); !s) return std::move(s).error();
        }
        return t;
    }
    if (!value.is_object()) return app::invalid_type(value, kExpecting);
    std::array<bool, 4> seen{};
    bool kept_seen = false;
    // items() sees keys given twice (the call parser keeps them).
    for (const auto& [key, v] : value.items()) {
        if (key == kKeptPathKey) {
            if (kept_seen) return duplicate_field(kKeptPathKey);
            kept_seen = true;
            if (v.is_null()) continue;
            auto r = app::decode_json<std::string>(v);
            if (!r) return std::move(r).error();
            t.kept_path = std::move(r).value();
            continue;
        }
        for (size_t i = 0; i < kKeys.size(); ++i) {
            if (key != kKeys[i]) continue;
            if (seen[i]) return duplicate_field(kKeys[i]);
            seen[i] = true;
            if (Status s = read_field(t, i, v); !s) return std::move(s).error();
        }
    }
    for (size_t i = 0; i < kKeys.size(); ++i) {
        if (!seen[i]) return missing_field(kKeys[i]);
    }
    return t;
}

std::string_view result_name(CleanResult result) {
    switch (result) {
        case CleanResult::Success: return "success";
        case CleanResult::Skipped: return "skipped";
        case CleanResult::Failed: return "failed";
        case CleanResult::NotFound: return "not_found";
    }
    return "failed";
}

std::string_view result_log_name(CleanResult result) {
    switch (result) {
        case CleanResult::Success: return "Success";
        case CleanResult::Skipped: return "Skipped";
        case CleanResult::Failed: return "Failed";
        case CleanResult::NotFound: return "NotFound";
    }
    return "Failed";
}

std::string_view reason_name(SkipReason reason) {
    switch (reason) {
        case SkipReason::FileInUse: return "file_in_use";
        case SkipReason::PermissionDenied: return "permission_denied";
        case SkipReason::PathTooLong: return "path_too_long";
        case SkipReason::SystemProtected: return "system_protected";
        case SkipReason::AlreadyDeleted: return "already_deleted";
        case SkipReason::ProcessRunning: return "process_running";
        case SkipReason::Unknown: return "unknown";
    }
    return "unknown";
}

std::string_view reason_log_name(SkipReason reason) {
    switch (reason) {
        case SkipReason::FileInUse: return "FileInUse";
        case SkipReason::PermissionDenied: return "PermissionDenied";
        case SkipReason::PathTooLong: return "PathTooLong";
        case SkipReason::SystemProtected: return "SystemProtected";
        case SkipReason::AlreadyDeleted: return "AlreadyDeleted";
        case SkipReason::ProcessRunning: return "ProcessRunning";
        case SkipReason::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string CleanError::display() const {
    if (kind == Kind::NoTargets) return "清理目标列表为空，无文件可清理";
    return "内部错误: " + text;
}

std::array<uint64_t, kSkipReasonCount> failed_file_counts(const std::vector<CleanLogEntry>& entries) {
    std::array<uint64_t, kSkipReasonCount> counts{};
    for (const auto& e : entries)
        for (const auto& g : e.failed_files.groups) counts[static_cast<size_t>(g.reason)] += g.count;
    return counts;
}

Json failed_files_json(const FailedFiles& files, std::string_view (*name)(SkipReason)) {
    Json j = Json::object();
    for (const auto& g : files.groups) {
        Json group = Json::object();
        group["count"] = g.count;
        group["paths"] = g.paths;
        j[std::string(name(g.reason))] = std::move(group);
    }
    return j;
}

Json to_json(const CleanLogEntry& entry) {
    Json j = Json::object();
    j["path"] = entry.path;
    j["size_bytes"] = entry.size_bytes;
    j["result"] = std::string(result_name(entry.result));
    j["skip_reason"] = entry.skip_reason ? Json(std::string(reason_name(*entry.skip_reason))) : Json(nullptr);
    j["rule_id"] = entry.rule_id;
    j["category"] = entry.category;
    if (!entry.failed_files.empty()) j["failed_files"] = failed_files_json(entry.failed_files, &reason_name);
    return j;
}

Json to_json(const CleanReport& report) {
    Json skipped = Json::array();
    for (const auto& e : report.skipped) skipped.push_back(to_json(e));
    Json j = Json::object();
    j["freed_bytes"] = report.freed_bytes;
    j["items_count"] = report.items_count;
    j["duration_ms"] = report.duration_ms;
    j["skipped"] = std::move(skipped);
    j["restore_point"] = report.restore_point ? Json(*report.restore_point) : Json(nullptr);
    j["started_at"] = report.started_at;
    j["finished_at"] = report.finished_at;
    j["restart_bytes"] = report.restart_bytes;
    Json counts = Json::object();
    for (size_t i = 0; i < kSkipReasonCount; ++i)
        if (report.failed_file_counts[i] > 0)
            counts[std::string(reason_name(static_cast<SkipReason>(i)))] = report.failed_file_counts[i];
    j["failed_file_counts"] = std::move(counts);
    if (report.actual_freed_bytes) j["actual_freed_bytes"] = *report.actual_freed_bytes;
    return j;
}

std::string rfc3339(const platform::CalendarTime& t) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
    std::string out(buf, static_cast<size_t>(n));
    if (t.microsecond != 0) {
        if (t.microsecond % 1000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03d", t.microsecond / 1000);
        else
            n = std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
        out.append(buf, static_cast<size_t>(n));
    }
    const int offset = t.utc_offset_seconds;
    const int magnitude = std::abs(offset);
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60);
    out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string rfc3339_local_now() {
    return rfc3339(platform::to_local(platform::now()));
}

}  // namespace velmora::engine
