#include "utils/reboot_delete.h"

#include "platform/file_system.h"
#include "platform/restart_delete.h"
#include "utils/log.h"
#include "utils/plain_path.h"

namespace velmora::utils {
namespace {
static constexpr std::string_view kLogTarget = "velmora::utils::reboot_delete";
}

Status schedule_delete_on_reboot(std::string_view path) {
    const std::string path_text(path);
    if (!is_plain_windows_path(path)) return Error("路径格式不安全: " + path_text);
    if (!platform::exists(path)) return Error("路径不存在，无法登记重启删除: " + path_text);
    std::string plain = path_text;
    for (char& c : plain)
        if (c == '/') c = '\\';
    while (plain.size() > 3 && plain.back() == '\\') plain.pop_back();
    const std::string native = "\\??\\" + plain;
    auto registered = platform::register_delete_at_restart(native);
    if (!registered) {
        const int code = registered.error().code();
        return Error("登记重启删除失败（" + std::to_string(code) + "）: " + path_text).set_code(code);
    }
    VLOG_INFO("已登记重启后删除（PendingFileRenameOperations）", {"path", path_text});
    return {};
}

}  // namespace velmora::utils
