#include "engine/scan/registry_scanner.h"

#include <algorithm>

#include "engine/safety/admin_control.h"
#include "engine/scan/system_scanner.h"
#include "platform/file_system.h"
#include "platform/path_presence.h"
#include "platform/unicode.h"
#include "utils/log.h"
#include "utils/path_resolver.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::registry_scanner";

using platform::RegistryRoot;

constexpr uint32_t kNameBufferUnits = 256;
constexpr uint32_t kValueBufferBytes = 1024;
constexpr uint32_t kProgressEvery = 50;

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim(std::string_view s) {
    while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// The UTF-16LE units of a string value up to the first NUL, as UTF-8 (invalid units replaced).
std::string decode_utf16_value(const std::vector<uint8_t>& data) {
    size_t units = data.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    return platform::utf16le_to_utf8(data.data(), units);
}

std::string key_path_of(std::string_view uninstall_key, std::string_view subkey) {
    std::string key(uninstall_key);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return "HKLM\\" + key + "\\" + std::string(subkey);
}

// The last path component ("a\b\uninst.exe" -> "uninst.exe").
std::string_view file_name_of(std::string_view path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool has_extension(std::string_view path) {
    std::string_view name = file_name_of(path);
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0;
}

// The folder part of a path: "C:\Gone\uninst.exe" -> "C:\Gone", "C:\uninst.exe" -> "C:\";
// none when the path has no folder part.
std::optional<std::string> parent_of(std::string_view path) {
    size_t sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view parent = path.substr(0, sep);
    if (parent.size() == 2 && parent[1] == ':') return std::string(parent) + "\\";
    return std::string(parent);
}

bool names_existing_file(const std::string& path) {
    auto info = platform::metadata(path);
    return info && !info->attributes.is_directory;
}

// An unquoted command: the shortest run up to a blank (or the end) that names an existing file;
// else the text through the first ".exe"; else the text up to the first blank.
std::string unquoted_program(const std::string& command) {
    for (size_t i = 0; i <= command.size(); ++i) {
        if (i < command.size() && !is_white(command[i])) continue;
        if (i > 0 && !is_white(command[i - 1]) && names_existing_file(command.substr(0, i)))
            return command.substr(0, i);
    }
    const std::string lower = utils::to_lower_ascii(command);
    if (size_t exe = lower.find(".exe"); exe != std::string::npos) return command.substr(0, exe + 4);
    size_t blank = 0;
    while (blank < command.size() && !is_white(command[blank])) ++blank;
    return command.substr(0, blank);
}

ScanItem registry_item(const UninstallEntry& entry, std::string risk, std::string rule_id,
                       std::string description) {
    return ScanItem{entry.key_path, 0,    std::move(risk), std::move(rule_id), std::move(description),
                    std::nullopt,   false};
}

bool send(const ProgressSender& progress, ScanProgressEvent event) {
    return progress.send(std::move(event));
}

}  // namespace

std::optional<RegText> read_reg_string(const platform::RegistryKey& key, std::string_view name) {
    auto value = key.query_value(name, kValueBufferBytes);
    // A value over the buffer is read again with the size it needs.
    if (!value && value.error().code == platform::kRegMoreData && value.error().size_needed > 0)
        value = key.query_value(name, value.error().size_needed);
    if (!value) return std::nullopt;
    if (value->type != platform::kRegSz && value->type != platform::kRegExpandSz) return std::nullopt;
    return RegText{decode_utf16_value(value->data), value->type == platform::kRegExpandSz};
}

std::optional<std::string> uninstall_program_path(const std::string& command) {
    const std::string lower = utils::to_lower_ascii(command);
    if (lower.starts_with("msiexec") || lower.starts_with("rundll32")) return std::nullopt;
    std::string program;
    if (!command.empty() && command.front() == '"') {
        size_t close = command.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        program = command.substr(1, close - 1);
    } else {
        program = unquoted_program(command);
    }
    program = trim(program);
    if (program.empty()) return std::nullopt;
    return program;
}

UninstallEntry read_uninstall_entry(const platform::RegistryKey& subkey, const std::string& name,
                                    const std::string& key_path, const MachineVariables& machine) {
    UninstallEntry entry;
    // An expandable text takes the machine's own variables; one naming a variable the machine
    // lacks stays as stored.
    auto text = [&](std::string_view value_name, bool* unknown) -> std::optional<std::string> {
        auto value = read_reg_string(subkey, value_name);
        if (!value) return std::nullopt;
        if (!value->expandable) return std::move(value->text);
        auto expanded = machine.expand(value->text);
        if (!expanded) {
            if (unknown) *unknown = true;
            return std::move(value->text);
        }
        return expanded;
    };
    bool location_unknown = false;
    bool command_unknown = false;
    entry.display_name = text("DisplayName", nullptr).value_or(name);
    entry.key_path = key_path;
    entry.install_location = trimmed_or_none(text("InstallLocation", &location_unknown));
    entry.uninstall_string = trimmed_or_none(text("UninstallString", &command_unknown));
    entry.display_version = text("DisplayVersion", nullptr);
    entry.unknown_variable =
        (location_unknown && entry.install_location) || (command_unknown && entry.uninstall_string);
    return entry;
}

std::optional<ScanItem> judge_uninstall_entry(const UninstallEntry& entry) {
    if (entry.unknown_variable) return std::nullopt;
    if (entry.install_location) {
        std::string location = *entry.install_location;
        // One pair of double quotes around the whole path is not part of it.
        if (location.size() >= 2 && location.front() == '"' && location.back() == '"')
            location = location.substr(1, location.size() - 2);
        if (!platform::path_is_missing(location) || !vanished_under_admin_control(location))
            return std::nullopt;
        return registry_item(entry, "low", "registry_invalid_uninstall",
                             "无效卸载残留: 程序 '" + entry.display_name + "' 的安装目录不存在 (" +
                                 *entry.install_location + ")");
    }
    if (!entry.uninstall_string) {
        return registry_item(entry, "safe", "registry_incomplete_entry",
                             "可能的不完整卸载记录: '" + entry.display_name + "' 无安装路径和卸载程序信息");
    }
    auto program = uninstall_program_path(*entry.uninstall_string);
    if (!program) return std::nullopt;
    std::optional<std::string> tested = has_extension(*program) ? parent_of(*program) : program;
    if (!tested || tested->empty()) return std::nullopt;
    if (!platform::path_is_missing(*tested) || !vanished_under_admin_control(*tested)) return std::nullopt;
    return registry_item(
        entry, "low", "registry_invalid_uninstall",
        "无效卸载残留: 程序 '" + entry.display_name + "' 的卸载程序路径不存在 (" + *tested + ")");
}

std::vector<ScanItem> scan_uninstall_keys(const std::string& session_id, const ProgressSender& progress) {
    VLOG_INFO("开始枚举注册表卸载信息键");
    const MachineVariables machine = MachineVariables::read();
    std::vector<ScanItem> items;
    uint32_t count = 0;
    for (std::string_view uninstall_key : kUninstallKeys) {
        auto key = platform::open_registry_key(RegistryRoot::LocalMachine, uninstall_key);
        if (!key) {
            VLOG_WARN("无法打开注册表键 HKLM\\" + std::string(uninstall_key) + ": 错误码 " +
                      std::to_string(key.error().code));
            continue;
        }
        for (uint32_t index = 0;; ++index) {
            auto sub = key->enum_subkey(index, kNameBufferUnits);
            if (!sub) {
                if (sub.error().code != platform::kRegNoMoreItems) {
                    VLOG_WARN("枚举注册表子键失败 (HKLM\\" + std::string(uninstall_key) + ", index=" +
                              std::to_string(index) + "): 错误码 " + std::to_string(sub.error().code));
                }
                break;
            }
            ++count;
            const std::string key_path = key_path_of(uninstall_key, sub->name);
            if (!sub->converted) {
                // A name that is not valid UTF-16 cannot be opened again by its text.
                VLOG_DEBUG("跳过无法读取的注册表子键", {"subkey", sub->name});
            } else if (auto subkey = platform::open_registry_key(
                           RegistryRoot::LocalMachine, std::string(uninstall_key) + "\\" + sub->name);
                       !subkey) {
                VLOG_DEBUG("无法打开子键", {"subkey", sub->name}, {"code", subkey.error().code});
                VLOG_DEBUG("跳过无法读取的注册表子键", {"subkey", sub->name});
            } else {
                const UninstallEntry entry = read_uninstall_entry(*subkey, sub->name, key_path, machine);
                if (auto item = judge_uninstall_entry(entry)) {
                    VLOG_DEBUG("检测到无效卸载条目 (1 个问题)", {"name", entry.display_name});
                    items.push_back(std::move(*item));
                }
            }
            if (count % kProgressEvery == 0) {
                const bool sent = send(
                    progress,
                    ScanProgressEvent{"registry", session_id, 0.0, key_path, count, 0,
                                      "正在枚举注册表卸载信息 (" + std::to_string(count) + " 项)...", false});
                if (!sent) {
                    VLOG_WARN("进度通道已关闭，提前终止注册表枚举");
                    break;
                }
            }
        }
    }
    VLOG_INFO("注册表卸载信息枚举完成: 共扫描 " + std::to_string(count) + " 个子键, 发现 " +
              std::to_string(items.size()) + " 个无效条目");
    return items;
}

std::vector<ScanItem> RegistryScanner::scan_residue_rules(const std::string& session_id,
                                                          const ProgressSender& progress) const {
    const auto rules = rules_by_category(rules_->rules(), "uninstall_residue");
    const size_t n = rules.size();
    VLOG_INFO("开始规则库残留检测: 共 " + std::to_string(n) + " 条 uninstall_residue 规则");
    std::vector<ScanItem> items;
    uint64_t bytes = 0;
    for (size_t i = 1; i <= n; ++i) {
        const CleanRule& rule = *rules[i - 1];
        if (!rule.registry_keys_absent || rule.registry_keys_absent->empty()) {
            VLOG_DEBUG("规则未定义 registry_keys_absent，跳过注册表检测", {"rule_id", rule.id});
            continue;
        }
        bool installed = false;
        for (const auto& marker : *rule.registry_keys_absent) {
            if (platform::open_registry_key(RegistryRoot::LocalMachine, marker)) {
                VLOG_DEBUG("注册表键存在，软件仍在安装状态", {"rule_id", rule.id},
                           {"key", "HKLM\\" + marker});
                VLOG_DEBUG("软件仍在安装状态，跳过残留检测", {"rule_id", rule.id});
                installed = true;
                break;
            }
        }
        if (installed) continue;
        for (const auto& path_template : rule.paths) {
            for (const auto& path : utils::resolve_rule_path(path_template)) {
                if (!platform::exists(path)) continue;
                const uint64_t size = cleanable_dir_size(path).value_or(0);
                utils::add_saturating(bytes, size);
                items.push_back(ScanItem{path, size, "medium", rule.id,
                                         "发现软件残留目录，但注册表无对应安装信息", std::nullopt, true});
            }
        }
        const bool sent =
            send(progress, ScanProgressEvent{"registry", session_id,
                                             static_cast<double>(i) / static_cast<double>(n) * 100.0,
                                             rule.name, static_cast<uint32_t>(i), bytes,
                                             "正在检测卸载残留规则 (" + std::to_string(i) + "/" +
                                                 std::to_string(n) + "): " + rule.name,
                                             i == n});
        if (!sent) {
            VLOG_WARN("进度通道已关闭，提前终止残留规则检测");
            break;
        }
    }
    VLOG_INFO("规则库残留检测完成: 发现 " + std::to_string(items.size()) + " 个残留目录");
    return items;
}

Result<ScanCategory> RegistryScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    const auto& filter = context.config.category_filter;
    const bool residue =
        filter.empty() || std::find(filter.begin(), filter.end(), "uninstall_residue") != filter.end();

    std::vector<ScanItem> items = scan_uninstall_keys(context.session_id, progress);
    if (residue) {
        auto found = scan_residue_rules(context.session_id, progress);
        items.insert(items.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
    std::stable_sort(items.begin(), items.end(), [](const ScanItem& a, const ScanItem& b) {
        return risk_rank(a.risk_level) > risk_rank(b.risk_level);
    });

    ScanCategory category;
    category.id = "registry";
    category.name = "注册表清理";
    category.icon = "registry";
    category.description = "无效卸载条目和已卸载软件的残留目录（仅标记，不删除）";
    category.risk_level = "safe";
    category.items = std::move(items);
    sum_up_items(category);
    (void)send(progress, ScanProgressEvent{"registry", context.session_id, 100.0, "",
                                           static_cast<uint32_t>(category.items.size()), category.total_bytes,
                                           "注册表扫描完成", true});
    return category;
}

}  // namespace velmora::engine
