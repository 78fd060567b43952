#include "engine/scan/snapshot_detector.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "engine/safety/safety_guard.h"
#include "engine/safety/user_places.h"
#include "platform/file_system.h"
#include "platform/system_places.h"
#include "utils/log.h"
#include "utils/unicode_text.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::snapshot_detector";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scan roots that are set, in order.
// The user's application-data folders only where they count as the user's own places
// (user_places.h); ProgramData as Windows names it.
std::vector<std::string> scan_roots() {
    std::vector<std::string> roots;
    const UserPlaces user = UserPlaces::read();
    for (std::string_view var : {"LOCALAPPDATA", "APPDATA"}) {
        auto value = user.variable(var);
        if (!value || utils::trim_unicode(*value).empty()) {
            VLOG_WARN("环境变量缺失，跳过该扫描根", {"var", var});
            continue;
        }
        roots.push_back(*value);
    }
    if (auto system = platform::system_places(); system && !system->program_data.empty())
        roots.push_back(system->program_data);
    return roots;
}

struct Walk {
    const SafetyGuard& guard;
    uint64_t min_total_bytes;
    size_t entries_per_dir;
    std::vector<SnapshotPile> found;

    void visit(const std::string& dir, int depth) {
        // One entry past the limit tells that the folder holds more; nothing further is listed.
        const size_t listed_at_most = entries_per_dir == SIZE_MAX ? SIZE_MAX : entries_per_dir + 1;
        auto listed = platform::list_directory(dir, listed_at_most);
        if (!listed) return;
        auto& entries = *listed;
        if (entries.size() > entries_per_dir) {
            VLOG_WARN("目录条目数超限，提前截断该目录的遍历", {"dir", dir}, {"limit", entries_per_dir});
            entries.resize(entries_per_dir);
        }
        examine(dir, entries, entries.size());
        if (depth >= kSnapshotWalkDepth) return;
        for (const auto& e : entries) {
            if (e.info.attributes.is_directory && !e.info.attributes.is_reparse_point)
                visit(e.path, depth + 1);
        }
    }

    void examine(const std::string& dir, const std::vector<platform::DirEntry>& entries, size_t examined) {
        uint64_t count = 0, total = 0;
        uint64_t smallest = std::numeric_limits<uint64_t>::max(), largest = 0;
        std::vector<std::string> examples;
        for (size_t i = 0; i < examined; ++i) {
            const auto& e = entries[i];
            if (e.info.attributes.is_directory || e.info.attributes.is_reparse_point) continue;
            if (!is_snapshot_file_name(e.name)) continue;
            ++count;
            total += e.info.size;
            smallest = std::min(smallest, e.info.size);
            largest = std::max(largest, e.info.size);
            if (examples.size() < kSnapshotExamples) examples.push_back(e.name);
        }
        if (count < kSnapshotMinFiles) return;
        if (static_cast<double>(smallest) * 2.0 < static_cast<double>(largest)) return;
        if (total < min_total_bytes) return;
        if (guard.check_path(dir).kind == SafetyVerdict::Kind::Block) {
            VLOG_WARN("快照堆积候选目录被安全守卫阻止，已跳过", {"dir", dir});
            return;
        }
        SnapshotPile pile;
        pile.dir = dir;
        pile.file_count = count;
        pile.total_bytes = total;
        pile.pattern_desc = "纯数字快照文件 ×" + std::to_string(count) + "，单文件 " + size_text(smallest) +
                            "~" + size_text(largest);
        pile.example_files = std::move(examples);
        found.push_back(std::move(pile));
    }
};

}  // namespace

Json to_json(const SnapshotPile& pile) {
    Json j = Json::object();
    j["dir"] = pile.dir;
    j["file_count"] = pile.file_count;
    j["total_bytes"] = pile.total_bytes;
    j["pattern_desc"] = pile.pattern_desc;
    j["example_files"] = pile.example_files;
    return j;
}

bool is_snapshot_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    const std::string_view stem = name.substr(0, dot);
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(), is_ascii_digit)) return false;
    if (dot == std::string_view::npos) return true;
    const std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && std::all_of(ext.begin(), ext.end(), is_ascii_alnum);
}

std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = 1048576;
    const bool kb = bytes < kMiB;
    const double value = static_cast<double>(bytes) / (kb ? 1024.0 : static_cast<double>(kMiB));
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr) + (kb ? "KB" : "MB");
}

std::vector<SnapshotPile> detect_snapshot_piles(uint64_t min_total_mb, const SnapshotLimits& limits) {
    const std::vector<std::string> roots = scan_roots();
    const SafetyGuard guard = SafetyGuard::create();
    const uint64_t min_total_bytes =
        min_total_mb >= (uint64_t{1} << 44) ? std::numeric_limits<uint64_t>::max() : min_total_mb << 20;
    Walk walk{guard, min_total_bytes, limits.entries_per_dir, {}};
    for (const auto& root : roots) {
        // The root itself must be a folder, not a link to one: nothing below a link is walked.
        auto info = platform::symlink_metadata(root);
        if (!info || !info->attributes.is_directory || info->attributes.is_reparse_point) continue;
        walk.visit(root, 0);
    }
    std::stable_sort(walk.found.begin(), walk.found.end(), [](const SnapshotPile& a, const SnapshotPile& b) {
        return a.total_bytes > b.total_bytes;
    });
    if (walk.found.size() > kSnapshotMaxResults) walk.found.resize(kSnapshotMaxResults);
    VLOG_INFO("快照堆积检测完成", {"count", walk.found.size()}, {"min_total_mb", min_total_mb});
    return std::move(walk.found);
}

}  // namespace velmora::engine
