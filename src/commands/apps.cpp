#include "commands/apps.h"

#include <algorithm>
#include <set>

#include "app/command_context.h"
#include "commands/uninstall_start.h"
#include "platform/file_system.h"
#include "platform/launch.h"
#include "platform/ntfs_error.h"
#include "platform/process.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"
#include "utils/unicode_text.h"

namespace velmora::commands {

using utils::count_chars;
using utils::to_lower_ascii;
using utils::to_lower_unicode;
using utils::trim_unicode;

static constexpr std::string_view kLogTarget = "velmora::commands::apps";

namespace {

constexpr uint32_t kSubkeyNameUnits = 256;

// Where ".exe" first occurs, letters compared as ASCII without regard to case, in the text as
// given (a lower-cased copy may differ in length).
size_t find_exe(std::string_view text) {
    constexpr std::string_view kExe = ".exe";
    for (size_t i = 0; i + kExe.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < kExe.size() && match; ++k) {
            const char c = text[i + k];
            match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == kExe[k];
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view strip_trailing_separators(std::string_view t) {
    while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
    return t;
}

// The text as a log shows an optional text: Some("D:") or None.
std::string debug_form(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (char c : *value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\")";
}

bool is_file(const std::string& path) {
    auto info = platform::metadata(path);
    return info && !info->attributes.is_directory;
}

const AppSource* find_source(std::string_view id) {
    for (const auto& source : app_sources())
        if (source.id == id) return &source;
    return nullptr;
}

std::string entry_key_path(const AppSource& source, std::string_view key_name) {
    std::string path(source.subkey);
    path += '\\';
    path += key_name;
    return path;
}

}  // namespace

Json InstalledApp::to_json() const {
    Json j = Json::object();
    j["name"] = name;
    j["publisher"] = publisher;
    j["version"] = version;
    j["sizeBytes"] = size_bytes;
    j["installDate"] = install_date;
    j["canUninstall"] = can_uninstall;
    j["keyName"] = key_name;
    j["source"] = source;
    return j;
}

std::optional<std::string> normalise_drive_filter(const std::optional<std::string>& drive) {
    if (!drive) return std::nullopt;
    std::string t(strip_trailing_separators(trim_unicode(*drive)));
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (count_chars(t) == 1) t += ':';
    return t;
}

std::optional<std::string> location_drive(std::string_view candidate) {
    std::string_view t = trim_unicode(candidate);
    if (t.empty()) return std::nullopt;
    if (t.front() == '"') {
        t.remove_prefix(1);
        t = t.substr(0, t.find('"'));
    }
    t = trim_unicode(t);
    if (t.empty() || to_lower_ascii(t.substr(0, 7)) == "msiexec") return std::nullopt;
    if (size_t comma = t.rfind(','); comma != std::string_view::npos) {
        std::string_view index = t.substr(comma + 1);
        if (index.size() <= 3 &&
            std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
            t = t.substr(0, comma);
    }
    t = trim_unicode(t);
    if (t.empty()) return std::nullopt;
    if (size_t exe = find_exe(t); exe != std::string_view::npos) t = t.substr(0, exe + 4);
    t = trim_unicode(strip_trailing_separators(trim_unicode(t)));
    if (t.size() < 2 || t[1] != ':') return std::nullopt;
    const char letter = t[0] >= 'a' && t[0] <= 'z' ? static_cast<char>(t[0] - 32) : t[0];
    return std::string{letter, ':'};
}

std::vector<InstalledApp> list_installed_apps(const std::optional<std::string>& drive) {
    VLOG_INFO("[get_installed_apps] 被调用, drive=" + debug_form(drive));
    const auto filter = normalise_drive_filter(drive);
    const auto machine = engine::MachineVariables::read();
    std::vector<InstalledApp> apps;
    std::set<std::string> taken_names;
    for (const auto& source : app_sources()) {
        std::vector<std::string> names;
        {
            auto key = platform::open_registry_key(source.root, source.subkey);
            if (!key) continue;
            for (uint32_t index = 0;; ++index) {
                auto subkey = key->enum_subkey(index, kSubkeyNameUnits);
                if (!subkey) break;
                if (subkey->converted) names.push_back(subkey->name);
            }
        }
        for (const auto& name : names) {
            auto entry = read_uninstall_entry(source.root, entry_key_path(source, name), machine);
            if (!entry) continue;
            if (filter) {
                std::vector<std::string_view> candidates = {entry->install_location, entry->display_icon};
                if (entry->uninstall_string) candidates.push_back(*entry->uninstall_string);
                const bool on_drive =
                    std::any_of(candidates.begin(), candidates.end(),
                                [&](std::string_view c) { return location_drive(c) == *filter; });
                if (!on_drive) continue;  // and it does not take its name
            }
            if (!taken_names.insert(to_lower_unicode(entry->name)).second) continue;
            InstalledApp app;
            app.name = entry->name;
            app.publisher = entry->publisher;
            app.version = entry->version;
            app.size_bytes = entry->size_bytes;
            app.install_date = entry->install_date;
            app.can_uninstall = entry->uninstall_string.has_value();
            app.key_name = name;
            app.source = std::string(source.id);
            apps.push_back(std::move(app));
        }
    }
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return a.size_bytes > b.size_bytes;
    });
    VLOG_INFO("[get_installed_apps] 枚举完成: " + std::to_string(apps.size()) +
              " 个应用 (drive_filter=" + debug_form(filter) + ")");
    return apps;
}

UninstallCommand split_uninstall_command(std::string_view command) {
    std::string_view t = trim_unicode(command);
    UninstallCommand out;
    if (!t.empty() && t.front() == '"') {
        size_t close = t.find('"', 1);
        if (close == std::string_view::npos) {
            out.program = std::string(t.substr(1));
        } else {
            out.program = std::string(t.substr(1, close - 1));
            out.parameters = std::string(trim_unicode(t.substr(close + 1)));
        }
        return out;
    }
    if (size_t exe = find_exe(t); exe != std::string_view::npos) {
        out.program = std::string(t.substr(0, exe + 4));
        out.parameters = std::string(trim_unicode(t.substr(exe + 4)));
        return out;
    }
    size_t space = std::find_if(t.begin(), t.end(), ascii_space) - t.begin();
    out.program = std::string(t.substr(0, space));
    if (space < t.size()) out.parameters = std::string(trim_unicode(t.substr(space)));
    return out;
}

std::optional<std::string> resolve_uninstaller(std::string_view program) {
    const bool absolute = (program.size() >= 2 && program[1] == ':') || program.starts_with("\\");
    if (absolute) return is_file(std::string(program)) ? std::optional<std::string>(program) : std::nullopt;
    // A bare name or relative path: only from Windows' own folders, never the current folder.
    std::string name(program);
    std::replace(name.begin(), name.end(), '/', '\\');
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
        start = end + 1;
    }
    const size_t last = name.rfind('\\');
    if (name.find('.', last == std::string::npos ? 0 : last + 1) == std::string::npos) name += ".exe";
    for (auto folder : {platform::system_directory(), platform::windows_directory()}) {
        if (!folder) continue;
        std::string path = *folder + "\\" + name;
        if (is_file(path)) return path;
    }
    return std::nullopt;
}

void get_installed_apps(app::CommandContext& ctx) {
    std::optional<std::string> drive;
    if (!ctx.optional_arg("drive", drive)) return;
    Json list = Json::array();
    for (const auto& app : list_installed_apps(drive)) list.push_back(app.to_json());
    ctx.resolve(std::move(list));
}

void uninstall_app(app::CommandContext& ctx) {
    std::string key_name, source_id;
    if (!ctx.arg("keyName", key_name) || !ctx.arg("source", source_id)) return;
    VLOG_INFO("[uninstall_app] 被调用", {"key_name", key_name}, {"source", source_id});
    const AppSource* source = find_source(source_id);
    if (!source) return ctx.reject("无效的应用来源标识");
    auto entry = read_uninstall_entry(source->root, entry_key_path(*source, key_name),
                                      engine::MachineVariables::read());
    if (!entry) return ctx.reject("未找到该应用的卸载信息");
    if (!entry->uninstall_string) return ctx.reject("该应用没有可用的卸载命令");

    const UninstallCommand command = split_uninstall_command(*entry->uninstall_string);
    VLOG_INFO("[uninstall_app] 启动卸载程序", {"name", entry->name}, {"file", command.program},
              {"args", command.parameters});
    auto fail = [&](const std::string& message) {
        VLOG_WARN("[uninstall_app] 启动卸载程序失败", {"error", message});
        ctx.reject(message);
    };
    if (command.program.empty()) return fail("卸载命令为空，无法启动");
    auto program = resolve_uninstaller(command.program);
    if (!program) return fail("卸载程序不存在或已被删除：" + command.program);
    auto start = uninstaller_start(*program, command.parameters);
    if (!start) return fail(start.error().message());

    // Any program of the user can write HKCU: its uninstaller never gets more rights than the
    // shell. An HKLM entry's runs elevated only from where no other account can change it.
    platform::LaunchOptions options;
    const bool machine_entry = source->root == platform::RegistryRoot::LocalMachine;
    if (machine_entry) {
        const ElevationDecision decision = decide_elevation(*start);
        start = decision.start;
        if (!decision.elevated) {
            VLOG_WARN("卸载程序所在位置可被普通用户改动，以普通权限启动", {"path", decision.changeable_path});
            options.unelevated = true;
        }
    } else {
        options.unelevated = true;
    }
    if (Status s = platform::start_program(start->program, start->parameters, options); !s) {
        if (machine_entry && options.unelevated && s.error().code() == platform::kErrorElevationRequired)
            return fail(
                "该程序的卸载程序位于普通用户可改动的位置，为安全起见未以管理员权限启动；"
                "请在 Windows 设置的“应用”中卸载它");
        return fail("启动卸载程序失败（Windows 错误: " +
                    platform::hresult_text(static_cast<uint32_t>(s.error().code())) +
                    "）。可能原因：卸载程序缺失、权限不足或用户取消了 UAC 确认。");
    }
    VLOG_INFO("[uninstall_app] 已发起卸载请求", {"name", entry->name});
    ctx.resolve(nullptr);
}

}  // namespace velmora::commands
