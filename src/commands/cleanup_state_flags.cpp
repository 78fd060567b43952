// Step 1 of the full Disk Clean-up run: every handler under VolumeCaches is marked for the
// profile that "cleanmgr /sagerun:1" runs.
#include <array>

#include "commands/system_cleanup.h"
#include "platform/registry.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::disk_wizard";

constexpr std::string_view kVolumeCaches =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";
constexpr uint32_t kNameBufferUnits = 256;
constexpr uint32_t kRun = 2;   // run this handler in the profile
constexpr uint32_t kSkip = 0;  // leave it out

// Handlers that delete the user's own files, not the system's clutter: the Downloads folder and
// the file-history versions.
constexpr std::array<std::string_view, 2> kUserFileHandlers = {"DownloadsFolder", "User file versions"};

std::string win32_error_text(uint32_t code) {
    return "WIN32_ERROR(" + std::to_string(code) + ")";
}

bool is_user_file_handler(std::string_view name) {
    for (auto h : kUserFileHandlers)
        if (utils::equal_ascii_nocase(name, h)) return true;
    return false;
}

// Sets StateFlags0001 of one handler; false after a logged failure.
bool write_state_flag(const std::string& subkey_name, uint32_t value) {
    const std::string path = std::string(kVolumeCaches) + "\\" + subkey_name;
    auto key = platform::create_registry_key(platform::RegistryRoot::LocalMachine, path);
    if (!key) {
        VLOG_WARN("[write_state_flag] RegCreateKeyExW 失败", {"key", "HKLM\\" + path},
                  {"code", win32_error_text(key.error().code)});
        return false;
    }
    auto set = key->set_dword("StateFlags0001", value);
    if (!set) {
        VLOG_WARN("[write_state_flag] RegSetValueExW 失败", {"key", "HKLM\\" + path},
                  {"code", win32_error_text(set.error().code)});
        return false;
    }
    return true;
}

}  // namespace

Result<uint64_t> set_state_flags0001() {
    auto root = platform::open_registry_key(platform::RegistryRoot::LocalMachine, kVolumeCaches);
    if (!root)
        return Error("无法打开 VolumeCaches 注册表键（错误码: " + win32_error_text(root.error().code) + "）");
    uint64_t written = 0;
    std::vector<std::string> unprotected;
    for (uint32_t index = 0;; ++index) {
        auto sub = root->enum_subkey(index, kNameBufferUnits);
        if (!sub) {
            if (sub.error().code != platform::kRegNoMoreItems)
                VLOG_WARN("[set_state_flags0001] 枚举子键失败（index=" + std::to_string(index) +
                          "），提前结束");
            break;
        }
        const bool user_files = is_user_file_handler(sub->name);
        if (!write_state_flag(sub->name, user_files ? kSkip : kRun)) {
            VLOG_WARN("[set_state_flags0001] 写入 StateFlags0001 失败", {"subkey", sub->name});
            if (user_files) unprotected.push_back(sub->name);
            continue;
        }
        if (!user_files) ++written;
    }
    if (!unprotected.empty())
        return Error("无法将清理类别 " + unprotected.front() +
                     " 的 StateFlags0001 设为 0（为免清空用户文件，未启动磁盘清理）");
    if (written == 0) return Error("未成功写入任何清理类别（可能权限不足或注册表结构异常）");
    return written;
}

}  // namespace velmora::commands
