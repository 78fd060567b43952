#include "commands/system.h"

#include <cstdio>
#include <vector>

#include "app/app_info.h"
#include "app/command_context.h"
#include "platform/drives.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/shell_open.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::commands {
namespace {

static constexpr std::string_view kLogTarget = "velmora::commands::system";

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

Result<DiskSpace> query_disk_space(std::string_view drive) {
    std::string root(drive);
    if (root.empty() || root.back() != '\\') root += '\\';
    auto space = platform::disk_free_space(root);
    if (!space) return space.error();
    DiskSpace d;
    d.total_bytes = space->total_bytes;
    d.free_bytes = space->total_free_bytes;
    d.used_bytes = d.total_bytes > d.free_bytes ? d.total_bytes - d.free_bytes : 0;
    d.usage_percent = d.total_bytes == 0 ? 0.0 : static_cast<double>(d.used_bytes) / d.total_bytes * 100.0;
    return d;
}

Json available_drives() {
    VLOG_INFO("[get_available_drives] 被调用");
    const uint32_t mask = platform::logical_drives();
    Json drives = Json::array();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const std::string letter = std::string(1, static_cast<char>('A' + i)) + ":";
        const std::string root = letter + "\\";
        const std::string_view type = platform::drive_type_name(platform::drive_type(root));
        if (type != "fixed" && type != "removable") continue;
        Json item = Json::object();
        item["letter"] = letter;
        item["drive_type"] = std::string(type);
        auto volume = platform::volume_information(root);
        item["volume_label"] = volume ? volume->label : std::string();
        item["file_system"] = volume ? volume->file_system : std::string();
        item["total_bytes"] = uint64_t{0};
        item["free_bytes"] = uint64_t{0};
        drives.push_back(std::move(item));
    }
    for (Json& item : drives) {
        if (auto space = query_disk_space(item["letter"].get<std::string>())) {
            item["total_bytes"] = space->total_bytes;
            item["free_bytes"] = space->free_bytes;
        }
    }
    VLOG_INFO("[get_available_drives] 枚举完成: " + std::to_string(drives.size()) + " 个驱动器");
    return drives;
}

Result<Json> disk_info(const std::string& drive) {
    VLOG_INFO("[get_disk_info] 被调用", {"drive", drive});
    // Only a drive is measured: any other text would be taken as a path.
    auto space = utils::winpath::is_drive_text(drive) ? query_disk_space(drive)
                                                      : Result<DiskSpace>(Error("不是驱动器"));
    if (!space) {
        VLOG_ERROR("[get_disk_info] 错误: 无法读取磁盘", {"drive", drive},
                   {"error", space.error().message()});
        return Error("无法读取磁盘信息，请确认权限");
    }
    VLOG_INFO("[get_disk_info] 成功: total=" + std::to_string(space->total_bytes) +
              ", used=" + std::to_string(space->used_bytes) + ", free=" + std::to_string(space->free_bytes) +
              ", percent=" + one_decimal(space->usage_percent) + "%");
    Json info = Json::object();
    info["total_bytes"] = space->total_bytes;
    info["used_bytes"] = space->used_bytes;
    info["free_bytes"] = space->free_bytes;
    info["usage_percent"] = space->usage_percent;
    info["drive_letter"] = drive;
    info["file_system"] = "NTFS";
    return info;
}

Result<bool> admin_privileges() {
    VLOG_INFO("[check_admin_privileges] 被调用");
    auto elevated = platform::is_elevated();
    if (!elevated) {
        VLOG_ERROR("[check_admin_privileges] 错误", {"error", elevated.error().message()});
        return Error("权限检查失败，请重试");
    }
    VLOG_INFO(std::string("[check_admin_privileges] 结果: is_elevated=") + (*elevated ? "true" : "false"));
    return *elevated;
}

std::string app_version() {
    const std::string version(app::kAppVersion);
    VLOG_INFO("[get_app_version] 被调用, 结果: " + version);
    return version;
}

bool is_local_absolute_path(std::string_view path) {
    const bool letter =
        !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
           path.find('\0') == std::string_view::npos;
}

Status open_folder(const std::string& path, std::optional<bool> is_directory) {
    const std::string flag =
        is_directory ? std::string("Some(") + (*is_directory ? "true" : "false") + ")" : "None";
    VLOG_INFO("[open_folder] 被调用", {"path", path}, {"is_directory", flag});
    // Only a path on this machine's own drives is shown: a share would have the file manager
    // contact its host, and a relative path depends on whatever the current folder is.
    if (!is_local_absolute_path(path)) {
        const std::string failure = "仅支持本机绝对路径";
        VLOG_ERROR("[open_folder] 打开失败", {"path", path}, {"error", failure});
        return Error("无法打开文件夹: " + failure);
    }
    // The road follows what the path is now, never what the page says it is: a folder is opened,
    // anything else (a file, a path that is gone) is shown selected in its folder, which never
    // opens the item itself.
    auto info = platform::metadata(path);
    const bool directory = info && info->attributes.is_directory;
    std::string failure;
    if (auto s = directory ? platform::explorer_open(path) : platform::explorer_select(path); !s)
        failure = s.error().message();
    if (!failure.empty()) {
        VLOG_ERROR("[open_folder] 打开失败", {"path", path}, {"error", failure});
        return Error("无法打开文件夹: " + failure);
    }
    VLOG_INFO("[open_folder] 成功打开", {"path", path});
    return ok_status();
}

void get_available_drives_command(app::CommandContext& ctx) {
    ctx.resolve(available_drives());
}

void get_disk_info_command(app::CommandContext& ctx) {
    std::optional<std::string> drive;
    if (!ctx.optional_arg("drive", drive)) return;
    auto info = disk_info(drive.value_or("C:"));
    if (!info) return ctx.reject(info.error().message());
    ctx.resolve(std::move(info).value());
}

void check_admin_privileges_command(app::CommandContext& ctx) {
    auto elevated = admin_privileges();
    if (!elevated) return ctx.reject(elevated.error().message());
    ctx.resolve(*elevated);
}

void get_app_version_command(app::CommandContext& ctx) {
    ctx.resolve(app_version());
}

void open_folder_command(app::CommandContext& ctx) {
    std::string path;
    std::optional<bool> is_directory;
    if (!ctx.arg("path", path) || !ctx.optional_arg("isDirectory", is_directory)) return;
    auto s = open_folder(path, is_directory);
    if (!s) return ctx.reject(s.error().message());
    ctx.resolve(nullptr);
}

}  // namespace velmora::commands
