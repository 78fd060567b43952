#include "commands/detector.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/command_context.h"
#include "engine/scan/snapshot_detector.h"
#include "utils/log.h"

namespace velmora::commands {
namespace {

static constexpr std::string_view kLogTarget = "velmora::commands::detector";

// The number as the log shows it: shortest exact decimal form, no exponent.
std::string number_text(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

Result<uint64_t> min_total_mb_from(double value) {
    if (!std::isfinite(value) || value < 0) return Error("参数 min_total_mb 必须是非负数字");
    // 2^64 as a double: anything from there on saturates.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

void detect_snapshot_dirs_command(app::CommandContext& ctx) {
    double min_total = 0;
    if (!ctx.arg("minTotalMb", min_total)) return;
    VLOG_INFO("[detect_snapshot_dirs] 被调用, min_total_mb=" + number_text(min_total));
    auto mb = min_total_mb_from(min_total);
    if (!mb) return ctx.reject(mb.error().message());
    auto outcome = ctx.run_blocking([mb = *mb] { return engine::detect_snapshot_piles(mb); });
    if (!outcome.ok()) {
        VLOG_ERROR("[detect_snapshot_dirs] 任务join失败", {"error", outcome.failure()});
        return ctx.reject("检测任务执行失败: " + outcome.failure());
    }
    Json piles = Json::array();
    for (const auto& pile : outcome.value()) piles.push_back(engine::to_json(pile));
    VLOG_INFO("[detect_snapshot_dirs] 检测完成");
    ctx.resolve(std::move(piles));
}

}  // namespace velmora::commands
