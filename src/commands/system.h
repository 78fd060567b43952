// The drive, disk, version and folder commands, and the disk-space query the clean command
// shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

struct DiskSpace {
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;  // the volume's total free space, not only what the caller may use
    uint64_t used_bytes = 0;
    double usage_percent = 0;
};

// The space of a drive ("C:" or "C:\"). The error is the system's.
Result<DiskSpace> query_disk_space(std::string_view drive);

// The command bodies, as the page calls them. Each failure's message() is the page's text.
Json available_drives();
Result<Json> disk_info(const std::string& drive);
Result<bool> admin_privileges();
std::string app_version();
// A path on one of this machine's drives: a drive letter, ":" and "\", and no NUL anywhere.
bool is_local_absolute_path(std::string_view path);
// Refuses every other path with "无法打开文件夹: 仅支持本机绝对路径". `is_directory` is the page's
// word, logged only: the path's own metadata chooses between opening and selecting.
Status open_folder(const std::string& path, std::optional<bool> is_directory);

// The command table's entries.
void get_available_drives_command(app::CommandContext& ctx);
void get_disk_info_command(app::CommandContext& ctx);
void check_admin_privileges_command(app::CommandContext& ctx);
void get_app_version_command(app::CommandContext& ctx);
void open_folder_command(app::CommandContext& ctx);

}  // namespace velmora::commands
