#include "engine/scan/deep_system_scanner.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/scan/dism_cache.h"
#include "engine/scan/dism_output.h"
#include "engine/scan/polled_tool.h"
#include "engine/scan/system_drive_size.h"
#include "engine/scan/system_scanner.h"
#include "platform/file_system.h"
#include "utils/dism_cache_path.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::deep_system_scanner";

constexpr std::string_view kName = "深度系统清理";
constexpr std::string_view kIcon = "system";
constexpr std::string_view kDescription = "Windows 深层系统组件，需通过系统工具清理";
constexpr std::string_view kPatchCache = "C:\\Windows\\Installer\\$PatchCache$";
constexpr std::string_view kPageFile = "C:\\pagefile.sys";
constexpr std::string_view kComponentStore = "C:\\Windows\\WinSxS";

std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

ScanCategory category(std::vector<ScanItem> items, uint64_t total, std::string_view description) {
    ScanCategory c;
    c.id = "deep_system";
    c.name = std::string(kName);
    c.items = std::move(items);
    c.total_bytes = total;
    c.risk_level = "medium";
    c.icon = std::string(kIcon);
    c.description = std::string(description);
    return c;
}

// The DISM analysis: the reclaimable bytes, or none when it failed (logged).
std::optional<uint64_t> analyse_with_dism(const SystemToolSettings& settings) {
    auto program = dism_program(settings);
    if (!program) {
        VLOG_WARN("DeepSystemScanner: Dism.exe 启动失败（需管理员权限？）",
                  {"error", program.error().full_text()});
        return std::nullopt;
    }
    // No cancel flag: the analysis outlives the scan that started it.
    PolledToolRun run{kLogTarget,
                      "DeepSystemScanner: Dism.exe",
                      *program,
                      {"/Online", "/Cleanup-Image", "/AnalyzeComponentStore"},
                      {},
                      settings.dism_analysis_timeout,
                      settings.poll,
                      nullptr};
    run.options.below_normal_priority = true;
    const auto started = std::chrono::steady_clock::now();
    auto output = run_polled_tool(run);
    if (!output) return std::nullopt;
    const std::optional<uint64_t> offered = parse_dism_reclaimable(*output);
    if (!offered) VLOG_WARN("DeepSystemScanner: DISM 输出无法判断是否建议清理，未列出组件存储");
    const uint64_t bytes = offered.value_or(0);
    if (auto total = beyond_system_drive(bytes)) {
        VLOG_WARN("DeepSystemScanner: DISM 报告的可压缩量 " + std::to_string(bytes) +
                  " bytes 超过 C 盘总容量 " + std::to_string(*total) + " bytes，已丢弃");
        return std::nullopt;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    VLOG_INFO("DeepSystemScanner: WinSxS 组件分析完成，可压缩量 " + std::to_string(bytes) + " bytes，耗时 " +
              two_decimals(secs) + "s");
    return bytes;
}

}  // namespace

Json deep_system_supplement(const std::string& session_id, uint64_t reclaimable_bytes) {
    ScanItem item;
    item.path = std::string(kComponentStore);
    item.size_bytes = reclaimable_bytes;
    item.risk_level = "medium";
    item.rule_id = "winsxs-component-store";
    item.description = "Windows 组件存储（WinSxS）中的过期组件备份，通过 DISM 安全清理，耗时较长";
    item.is_directory = true;
    Json j = Json::object();
    j["session_id"] = session_id;
    j["category_id"] = "deep_system";
    j["name"] = kName;
    j["icon"] = kIcon;
    j["description"] = kDescription;
    j["items"] = Json::array({to_json(item)});
    return j;
}

void run_component_store_analysis(const EmitterRef& app, const std::string& session_id,
                                  const SystemToolSettings& settings) {
    const uint64_t now = now_unix_secs(settings);
    const auto cache_path = utils::dism_cache_path();
    std::optional<uint64_t> bytes;
    bool from_cache = false;
    auto cached = fresh_cached_reclaimable(cache_path, now);
    if (auto total = cached ? beyond_system_drive(*cached) : std::nullopt) {
        // A figure no drive of this size can hold: the file is damaged, and measured afresh.
        VLOG_WARN("DeepSystemScanner: DISM 缓存的可压缩量 " + std::to_string(*cached) +
                  " bytes 超过 C 盘总容量 " + std::to_string(*total) + " bytes，按损坏处理");
        cached.reset();
    }
    if (cached) {
        VLOG_INFO("[PERF] DeepSystemScanner: DISM 分析命中 7 天缓存（cached=" + std::to_string(*cached) +
                  " bytes），跳过 DISM 进程");
        bytes = cached;
        from_cache = true;
    } else {
        bytes = analyse_with_dism(settings);
        if (bytes) store_dism_cache(cache_path, DismAnalysisCache{*bytes, now});
    }
    if (!bytes) {
        VLOG_INFO("DeepSystemScanner: WinSxS 分析失败或超时，不缓存不补发（session=" + session_id + "）");
        return;
    }
    if (*bytes == 0) {
        VLOG_INFO(std::string("DeepSystemScanner: WinSxS 可压缩量为 0（from_cache=") +
                  (from_cache ? "true" : "false") + "），不补发结果（session=" + session_id + "）");
        return;
    }
    if (!app) return;
    if (auto sent = app->emit("deep_system_supplement", deep_system_supplement(session_id, *bytes)); !sent)
        VLOG_WARN("DeepSystemScanner: 补发 WinSxS 分析结果事件失败", {"error", sent.error().full_text()});
}

Result<ScanCategory> DeepSystemScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    if (!is_system_drive(context.config.target_drive))
        return category({}, 0, "深度系统组件清理（仅C盘模式启用）");

    (void)progress.send(ScanProgressEvent{"deep_system", context.session_id, 10.0,
                                          std::string(kComponentStore), 0, 0,
                                          "正在后台分析 WinSxS 组件存储（完成后自动更新结果）...", false});

    if (app_) {
        try {
            // Counted from before the thread starts, so a wait for background work never
            // misses an analysis that has not begun yet.
            auto token = std::make_shared<BackgroundToken>();
            std::thread([app = app_, session = context.session_id, settings = system_tool_settings(), token] {
                run_component_store_analysis(app, session, settings);
            }).detach();
        } catch (const std::system_error& e) {
            return Error(std::string("无法启动 WinSxS 分析线程: ") + e.what());
        }
    }

    (void)progress.send(ScanProgressEvent{"deep_system", context.session_id, 60.0, std::string(kPatchCache),
                                          0, 0, "正在计算补丁缓存大小...", false});

    std::vector<ScanItem> items;
    uint64_t total = 0;
    auto patch = dir_size(kPatchCache);
    if (!patch) {
        VLOG_WARN("DeepSystemScanner: 计算补丁缓存大小失败", {"error", patch.error().full_text()});
    } else if (*patch > 0) {
        items.push_back(ScanItem{std::string(kPatchCache), *patch, "medium", "installer-patch-cache",
                                 "Windows Installer 补丁缓存，删除后可能影响部分程序的修改/修复安装",
                                 std::nullopt, true});
        total += *patch;
    }
    if (auto page = platform::metadata(kPageFile); page && page->size > 0) {
        items.push_back(ScanItem{std::string(kPageFile), page->size, "high", "pagefile-info",
                                 "虚拟内存页面文件，不建议直接删除。如 C "
                                 "盘紧张，可在「系统属性→高级→性能设置→虚拟内存」中将其移至其他分区或调小",
                                 std::nullopt, false});
        total += page->size;
    }

    (void)progress.send(ScanProgressEvent{"deep_system", context.session_id, 100.0, "",
                                          static_cast<uint32_t>(items.size()), total, "深度系统扫描完成",
                                          true});
    return category(std::move(items), total, kDescription);
}

}  // namespace velmora::engine
