#include "engine/scan/vss_scanner.h"

#include <chrono>
#include <cstdio>

#include "engine/scan/polled_tool.h"
#include "engine/scan/system_drive_size.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/process.h"
#include "utils/log.h"
#include "utils/size_text.h"
#include "utils/vss_output.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::vss_scanner";

constexpr std::string_view kPath = "C:\\System Volume Information";

ScanCategory category(std::vector<ScanItem> items, uint64_t total, std::string description) {
    ScanCategory c;
    c.id = "vss_shadows";
    c.name = "系统还原点";
    c.items = std::move(items);
    c.total_bytes = total;
    c.risk_level = "medium";
    c.icon = "vss";
    c.description = std::move(description);
    return c;
}

std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

struct Counted {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

Counted count_and_measure(const SystemToolSettings& settings, const CancelFlag& cancel) {
    auto dir = platform::system_directory();
    if (!dir) {
        VLOG_WARN("VssScanner: vssadmin 启动失败（需管理员权限？）", {"error", dir.error().full_text()});
        return {};
    }
    const std::string program = *dir + "\\vssadmin.exe";
    const auto started = std::chrono::steady_clock::now();
    auto listing = run_polled_tool({kLogTarget,
                                    "VssScanner: vssadmin",
                                    program,
                                    {"list", "shadows", "/for=C:"},
                                    {},
                                    settings.vss_timeout,
                                    settings.poll,
                                    cancel});
    if (!listing) return {};
    Counted result;
    result.count = utils::count_shadow_copies(*listing);
    if (result.count > 0) {
        // The listing names the copies but not their size: the storage association says it.
        auto storage = run_polled_tool({kLogTarget,
                                        "VssScanner: vssadmin list shadowstorage",
                                        program,
                                        {"list", "shadowstorage", "/for=C:"},
                                        {},
                                        settings.vss_timeout,
                                        settings.poll,
                                        cancel});
        if (storage) {
            const auto figures = utils::read_shadow_storage(*storage, utils::parse_size_bytes);
            if (!figures.used) {
                VLOG_WARN("VssScanner: vssadmin list shadowstorage 输出中未找到已用空间");
            } else if (auto total = beyond_system_drive(*figures.used)) {
                VLOG_WARN("VssScanner: 卷影副本占用 " + std::to_string(*figures.used) +
                          " bytes 超过 C 盘总容量 " + std::to_string(*total) + " bytes，已丢弃");
            } else {
                result.bytes = *figures.used;
            }
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    VLOG_INFO("VssScanner: 卷影副本扫描完成，" + std::to_string(result.count) + " 个共占用 " +
              std::to_string(result.bytes) + " bytes，耗时 " + two_decimals(secs) + "s");
    return result;
}

}  // namespace

Result<ScanCategory> VssScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    if (!is_system_drive(context.config.target_drive))
        return category({}, 0, "系统还原点/卷影副本（仅C盘模式启用）");

    (void)progress.send(ScanProgressEvent{"vss", context.session_id, 20.0, std::string(kPath), 0, 0,
                                          "正在扫描系统还原点...", false});
    const Counted counted = count_and_measure(system_tool_settings(), context.cancel);

    std::vector<ScanItem> items;
    if (counted.bytes > 0 && counted.count > 1) {
        items.push_back(ScanItem{std::string(kPath), counted.bytes, "medium", "vss-delete-old",
                                 "共 " + std::to_string(counted.count) + " 个还原点，将删除较旧的 " +
                                     std::to_string(counted.count - 1) +
                                     " 个并保留最新 1 个（释放空间且保留还原能力）",
                                 std::nullopt, false});
    }
    (void)progress.send(ScanProgressEvent{"vss", context.session_id, 100.0, "",
                                          static_cast<uint32_t>(items.size()), counted.bytes,
                                          "系统还原点扫描完成", true});
    return category(std::move(items), counted.bytes, "系统还原点/卷影副本，清理时保留最新一个、删除其余");
}

}  // namespace velmora::engine
