#include "commands/system_space.h"

#include <cstdio>

#include "app/command_context.h"
#include "commands/disk_wizard.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "utils/gbk.h"
#include "utils/log.h"
#include "utils/size_text.h"
#include "utils/unicode_text.h"
#include "utils/vss_output.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::disk_wizard";

std::string gb_text(uint64_t mb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(mb) / 1024.0);
    return buf;
}

Json optional_json(const std::optional<uint64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

void hibernation_step(SystemSpaceAnalysisDto& dto) {
    const FileProbe probe = probe_system_file("C:\\hiberfil.sys");
    dto.hiberfil_exists = probe.exists;
    dto.hiberfil_size_mb = probe.size_mb;
    if (!probe.exists) {
        dto.notes.push_back("未检测到休眠文件（hiberfil.sys），休眠功能可能已关闭，无需处理");
    } else if (!probe.size_mb) {
        dto.notes.push_back("检测到休眠文件 hiberfil.sys 存在，但无法读取其大小（可能受系统权限保护）");
    } else if (*probe.size_mb >= 8192) {
        dto.notes.push_back(
            "检测到休眠文件 hiberfil.sys 占用约 " + gb_text(*probe.size_mb) +
            " GB，占用较大，建议执行“关闭休眠”释放该空间（关闭后“休眠/快速启动”功能将不可用）");
    } else {
        dto.notes.push_back("检测到休眠文件 hiberfil.sys 占用约 " + gb_text(*probe.size_mb) +
                            " GB，如不使用“休眠/快速启动”功能，可执行“关闭休眠”释放该空间");
    }
}

void page_file_step(SystemSpaceAnalysisDto& dto) {
    std::optional<std::string> path = query_existing_page_files();
    if (!path) {
        for (const char* drive : {"C:", "D:", "E:", "F:", "G:", "H:"}) {
            const std::string candidate = std::string(drive) + "\\pagefile.sys";
            if (platform::exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    if (!path) {
        dto.notes.push_back("未探测到页面文件（可能由系统自动管理在其它位置），无需处理");
        return;
    }
    dto.pagefile_path = *path;
    if (auto info = platform::metadata(*path)) {
        dto.pagefile_size_mb = info->size >> 20;
        dto.notes.push_back("页面文件 " + *path + " 占用约 " + gb_text(*dto.pagefile_size_mb) +
                            " GB；页面文件承载系统虚拟内存，不建议直接删除");
    } else {
        dto.notes.push_back("检测到页面文件 " + *path + "，但无法读取其大小（可能受系统权限保护）");
    }
}

void swap_file_step(SystemSpaceAnalysisDto& dto) {
    const FileProbe probe = probe_system_file("C:\\swapfile.sys");
    if (probe.exists && probe.size_mb)
        dto.notes.push_back("交换文件 swapfile.sys 占用约 " + std::to_string(*probe.size_mb) +
                            " MB，由系统 UWP 应用托管使用，体积小且无法安全关闭，无需处理");
}

void shadow_storage_step(SystemSpaceAnalysisDto& dto) {
    const auto timeout = engine::system_tool_settings().vss_timeout;
    const uint64_t timeout_secs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    auto run = run_command_capture("vssadmin", {"list", "shadowstorage", "/for=C:"}, timeout_secs);
    if (!run) {
        VLOG_WARN("[analyze_system_space] vssadmin 查询失败", {"error", run.error().message()});
        dto.notes.push_back(
            "未能获取卷影副本存储信息（可能需要管理员权限或 VSS 服务未启用），不影响其它分析项");
        return;
    }
    const auto figures = utils::read_shadow_storage(run->output, utils::parse_size_text);
    dto.vss_used_mb = figures.used;
    dto.vss_limit_mb = figures.limit;
    if (!dto.vss_used_mb) {
        dto.notes.push_back("无法解析卷影副本存储信息（vssadmin 输出格式异常），可稍后重试");
    } else if (!run->success) {
        dto.notes.push_back("vssadmin 查询返回非零状态，卷影副本数据可能不完整");
    } else if (*dto.vss_used_mb >= 4096) {
        dto.notes.push_back("卷影副本（系统还原点）已占用约 " + gb_text(*dto.vss_used_mb) +
                            " GB，建议执行“收敛还原点空间”释放超出 2GB 的部分（会缩减但不删除全部还原点）");
    }
}

void elevation_step(SystemSpaceAnalysisDto& dto) {
    auto elevated = platform::is_elevated();
    dto.is_admin = elevated && *elevated;
    if (!dto.is_admin)
        dto.notes.push_back(
            "当前未以管理员身份运行，部分探测结果可能不完整，且无法执行深度清理动作，请以管理员身份重启应用");
}

}  // namespace

Json to_json(const SystemSpaceAnalysisDto& dto) {
    Json j = Json::object();
    j["hiberfil_exists"] = dto.hiberfil_exists;
    j["hiberfil_size_mb"] = optional_json(dto.hiberfil_size_mb);
    j["pagefile_path"] = dto.pagefile_path ? Json(*dto.pagefile_path) : Json(nullptr);
    j["pagefile_size_mb"] = optional_json(dto.pagefile_size_mb);
    j["vss_used_mb"] = optional_json(dto.vss_used_mb);
    j["vss_limit_mb"] = optional_json(dto.vss_limit_mb);
    j["is_admin"] = dto.is_admin;
    j["dism_reclaimable_mb"] = optional_json(dto.dism_reclaimable_mb);
    j["notes"] = dto.notes;
    return j;
}

FileProbe probe_system_file(std::string_view path) {
    auto info = platform::metadata(path);
    if (info) return {true, info->size >> 20};
    VLOG_WARN("[probe_system_file] 探测失败", {"path", std::string(path)},
              {"error", info.error().full_text()});
    if (platform::fs_error_kind(info.error()) == platform::FsErrorKind::NotFound) return {};
    return {true, std::nullopt};
}

std::optional<std::string> query_existing_page_files() {
    static constexpr std::string_view kKey =
        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    auto key = platform::open_registry_key(platform::RegistryRoot::LocalMachine, kKey);
    if (!key) {
        VLOG_WARN("[query_existing_page_files] 打开注册表键失败, 错误码: WIN32_ERROR(" +
                  std::to_string(key.error().code) + ")");
        return std::nullopt;
    }
    auto value = key->query_value("ExistingPageFiles", 4096);
    if (!value) {
        VLOG_WARN("[query_existing_page_files] 读取 ExistingPageFiles 失败, 错误码: WIN32_ERROR(" +
                  std::to_string(value.error().code) + ")");
        return std::nullopt;
    }
    if (value->type != platform::kRegMultiSz && value->type != platform::kRegSz) return std::nullopt;
    const std::string text = utils::decode_utf16(
        std::string_view(reinterpret_cast<const char*>(value->data.data()), value->data.size() & ~size_t{1}),
        false);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view piece = utils::trim_unicode(std::string_view(text).substr(pos, end - pos));
        while (piece.starts_with("\\??\\")) piece.remove_prefix(4);
        if (!piece.empty()) return std::string(piece);
        if (end == text.size()) break;
        pos = end + 1;
    }
    return std::nullopt;
}

SystemSpaceAnalysisDto analyze_system_space() {
    SystemSpaceAnalysisDto dto;
    hibernation_step(dto);
    page_file_step(dto);
    swap_file_step(dto);
    shadow_storage_step(dto);
    elevation_step(dto);
    dto.notes.push_back(
        "Windows 更新组件存储（WinSxS）可通过 DISM 组件清理回收空间，该操作可能需要 10-30 "
        "分钟，建议在空闲时段执行");
    dto.notes.push_back(
        "系统磁盘清理（cleanmgr）将调用 Windows 自带清理工具，覆盖临时文件、缩略图、系统缓存等常规类别");
    return dto;
}

void analyze_system_space_command(app::CommandContext& ctx) {
    VLOG_INFO("[analyze_system_space] 被调用");
    auto outcome = ctx.run_blocking([] { return analyze_system_space(); });
    if (!outcome.ok()) return ctx.reject("系统空间分析任务执行失败: " + outcome.failure());
    const SystemSpaceAnalysisDto& dto = outcome.value();
    VLOG_INFO(std::string("[analyze_system_space] 完成: hiberfil_exists=") +
              (dto.hiberfil_exists ? "true" : "false") + ", is_admin=" + (dto.is_admin ? "true" : "false") +
              ", notes=" + std::to_string(dto.notes.size()));
    ctx.resolve(to_json(dto));
}

}  // namespace velmora::commands
