#include "engine/scan/profile_tree.h"

#include "platform/file_system.h"

namespace velmora::engine {
namespace {

struct Walk {
    const TreeCountBounds* bounds;
    uint64_t entries = 0;
    uint64_t& files;
    uint64_t& bytes;

    Status past_bounds() {
        if (!bounds) return ok_status();
        if (++entries > bounds->max_entries) return Error("条目数超过上限");
        if (std::chrono::steady_clock::now() >= bounds->deadline) return Error("统计超时");
        return ok_status();
    }

    Status count(std::string_view folder) {
        auto listed = platform::list_directory(folder);
        if (!listed) return Error("读取目录失败: " + std::string(folder));
        for (const auto& e : *listed) {
            if (auto s = past_bounds(); !s) return s;
            auto info = platform::symlink_metadata(e.path);
            if (!info) return Error("获取元数据失败: " + e.path);
            if (!info->attributes.is_directory || info->attributes.is_reparse_point) {
                files += 1;
                bytes += info->size;
                continue;
            }
            if (auto s = count(e.path); !s) return s;
        }
        return ok_status();
    }
};

}  // namespace

Status count_tree(std::string_view folder, uint64_t& files, uint64_t& bytes, const TreeCountBounds* bounds) {
    Walk walk{bounds, 0, files, bytes};
    return walk.count(folder);
}

std::optional<uint64_t> measure_profile_size(std::string_view folder, uint64_t max_entries,
                                             std::chrono::milliseconds time_limit) {
    const TreeCountBounds bounds{max_entries, std::chrono::steady_clock::now() + time_limit};
    uint64_t files = 0, bytes = 0;
    if (!count_tree(folder, files, bytes, &bounds)) return std::nullopt;
    return bytes;
}

}  // namespace velmora::engine
