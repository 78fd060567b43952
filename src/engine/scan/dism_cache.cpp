#include "engine/scan/dism_cache.h"

#include "platform/file_system.h"
#include "services/analytics.h"
#include "utils/json.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::deep_system_scanner";

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "...\dism_cache.json" -> "...\dism_cache.<unique>.json.tmp": side-by-side analyses never
// rename each other's half-written file.
std::string temporary_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    const std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                                 ? path.substr(0, dot)
                                 : path;
    return stem + "." + services::new_uuid_v4() + ".json.tmp";
}

bool read_u64(const Json& j, uint64_t& out) {
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0)) return false;
    out = j.get<uint64_t>();
    return true;
}

}  // namespace

std::string serialize_dism_cache(const DismAnalysisCache& cache) {
    Json j = Json::object();
    j["reclaimable_bytes"] = cache.reclaimable_bytes;
    j["analyzed_at_epoch_secs"] = cache.analyzed_at_epoch_secs;
    return j.dump();
}

std::optional<DismAnalysisCache> parse_dism_cache(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    DismAnalysisCache cache;
    if (j.is_object()) {
        if (!j.contains("reclaimable_bytes") || !j.contains("analyzed_at_epoch_secs")) return std::nullopt;
        if (!read_u64(j["reclaimable_bytes"], cache.reclaimable_bytes) ||
            !read_u64(j["analyzed_at_epoch_secs"], cache.analyzed_at_epoch_secs))
            return std::nullopt;
        return cache;
    }
    if (j.is_array() && j.size() == 2) {
        if (!read_u64(j[0], cache.reclaimable_bytes) || !read_u64(j[1], cache.analyzed_at_epoch_secs))
            return std::nullopt;
        return cache;
    }
    return std::nullopt;
}

std::optional<uint64_t> fresh_cached_reclaimable(const std::optional<std::string>& path, uint64_t now_secs) {
    if (!path) return std::nullopt;
    // The file holds two numbers; anything larger, or not a file, is no cache of ours.
    auto text = platform::read_file(*path, kDismCacheMaxBytes);
    if (!text) return std::nullopt;
    auto cache = parse_dism_cache(*text);
    if (!cache || cache->analyzed_at_epoch_secs > now_secs) return std::nullopt;
    if (now_secs - cache->analyzed_at_epoch_secs > kDismCacheMaxAgeSecs) return std::nullopt;
    return cache->reclaimable_bytes;
}

void store_dism_cache(const std::optional<std::string>& path, const DismAnalysisCache& cache) {
    if (!path) return;
    const std::string json = serialize_dism_cache(cache);
    if (auto made = platform::create_directories(parent_folder(*path)); !made) {
        VLOG_WARN("DeepSystemScanner: 创建缓存目录失败", {"error", made.error().full_text()});
        return;
    }
    const std::string tmp = temporary_name(*path);
    if (auto written = platform::write_file(tmp, json); !written) {
        VLOG_WARN("DeepSystemScanner: 写入 DISM 缓存失败", {"error", written.error().full_text()});
        (void)platform::remove_file(tmp);
        return;
    }
    if (auto renamed = platform::rename_replace(tmp, *path); !renamed) {
        VLOG_WARN("DeepSystemScanner: 提交 DISM 缓存失败", {"error", renamed.error().full_text()});
        (void)platform::remove_file(tmp);
    }
}

void invalidate_dism_cache(const std::optional<std::string>& path) {
    if (!path) return;
    auto removed = platform::remove_file(*path);
    if (removed) {
        VLOG_INFO("DeepSystemScanner: 已失效 DISM 分析缓存（执行过组件清理）");
        return;
    }
    if (platform::fs_error_kind(removed.error()) == platform::FsErrorKind::NotFound) return;
    VLOG_WARN("DeepSystemScanner: 删除 DISM 缓存失败", {"error", removed.error().full_text()});
}

}  // namespace velmora::engine
