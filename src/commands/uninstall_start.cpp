#include "commands/uninstall_start.h"

#include <algorithm>

#include "engine/safety/admin_control.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::commands {

static constexpr std::string_view kLogTarget = "velmora::commands::apps";

namespace {

using utils::to_lower_ascii;

std::string_view file_name_of(std::string_view path) {
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view folder_of(std::string_view path) {
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
}

// ".exe" of "C:\a\u.EXE" in lower case; empty when the name has none.
std::string extension_of(std::string_view path) {
    const std::string_view name = file_name_of(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return to_lower_ascii(name.substr(dot));
}

bool same_path(std::string_view a, std::string_view b) {
    return utils::winpath::normalize_for_compare(a) == utils::winpath::normalize_for_compare(b);
}

bool is_windows_cmd(std::string_view program) {
    if (to_lower_ascii(file_name_of(program)) != "cmd.exe") return false;
    const std::string_view folder = folder_of(program);
    if (auto system = platform::system_directory(); system && same_path(folder, *system)) return true;
    auto windows = platform::windows_directory();
    return windows && same_path(folder, *windows + "\\SysWOW64");
}

Result<std::string> system_tool(std::string_view name) {
    auto system = platform::system_directory();
    if (!system) return system.error();
    return *system + "\\" + std::string(name);
}

std::string with_parameters(std::string head, const std::string& parameters) {
    if (!parameters.empty()) head += " " + parameters;
    return head;
}

bool ends_a_path(char c) {
    return c == ' ' || c == '\t' || c == '"' || c == ',' || c == ';';
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool names_existing(const std::string& path) {
    return platform::metadata(path).ok();
}

}  // namespace

Result<ProgramStart> uninstaller_start(const std::string& uninstaller, const std::string& parameters) {
    const std::string type = extension_of(uninstaller);
    if (type == ".exe" || type == ".com") {
        if (is_windows_cmd(uninstaller)) return ProgramStart{uninstaller, with_parameters("/d", parameters)};
        return ProgramStart{uninstaller, parameters};
    }
    if (type == ".msi") {
        auto msiexec = system_tool("msiexec.exe");
        if (!msiexec) return msiexec.error();
        return ProgramStart{*msiexec, with_parameters("/i \"" + uninstaller + "\"", parameters)};
    }
    if (type == ".cmd" || type == ".bat") {
        auto cmd = system_tool("cmd.exe");
        if (!cmd) return cmd.error();
        return ProgramStart{*cmd,
                            "/d /s /c \"" + with_parameters("\"" + uninstaller + "\"", parameters) + "\""};
    }
    return Error("不支持的卸载程序类型: " + (type.empty() ? std::string("无") : type));
}

bool is_windows_host(std::string_view program) {
    std::string name = to_lower_ascii(file_name_of(program));
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    static constexpr std::string_view kHosts[] = {"msiexec", "cmd",        "rundll32", "wscript",
                                                  "cscript", "powershell", "regsvr32", "mshta"};
    return std::find(std::begin(kHosts), std::end(kHosts), name) != std::end(kHosts);
}

std::vector<std::string> existing_paths_in(std::string_view parameters) {
    std::vector<std::string> out;
    for (size_t start = 0; start + 2 < parameters.size(); ++start) {
        const char letter = parameters[start];
        const bool drive = is_drive_letter(letter) && parameters[start + 1] == ':' &&
                           utils::winpath::is_separator(parameters[start + 2]);
        if (!drive) continue;
        for (size_t end = start + 3; end <= parameters.size(); ++end) {
            if (end < parameters.size() && !ends_a_path(parameters[end])) continue;
            std::string path(parameters.substr(start, end - start));
            if (!names_existing(path)) continue;
            if (std::none_of(out.begin(), out.end(), [&](const std::string& p) { return p == path; }))
                out.push_back(std::move(path));
        }
    }
    return out;
}

std::vector<std::string> network_paths_in(std::string_view parameters) {
    std::vector<std::string> out;
    using utils::winpath::is_separator;
    for (size_t start = 0; start + 1 < parameters.size(); ++start) {
        if (!is_separator(parameters[start]) || !is_separator(parameters[start + 1])) continue;
        // The rest of a run of separators belongs to the path found at its start.
        if (start > 0 && is_separator(parameters[start - 1])) continue;
        // "X:\..." is a path on drive X: (the drive-letter scan's).
        if (start >= 2 && parameters[start - 1] == ':' && is_drive_letter(parameters[start - 2]) &&
            (start == 2 || !is_drive_letter(parameters[start - 3])))
            continue;
        // "\?\X:..." and "\.\X:..." name drive X: too.
        if (start + 5 < parameters.size() && (parameters[start + 2] == '?' || parameters[start + 2] == '.') &&
            is_separator(parameters[start + 3]) && is_drive_letter(parameters[start + 4]) &&
            parameters[start + 5] == ':')
            continue;
        size_t end = start + 2;
        while (end < parameters.size() && !ends_a_path(parameters[end])) ++end;
        std::string path(parameters.substr(start, end - start));
        if (std::none_of(out.begin(), out.end(), [&](const std::string& p) { return p == path; }))
            out.push_back(std::move(path));
    }
    return out;
}

ElevationDecision decide_elevation(const ProgramStart& start) {
    ElevationDecision decision;
    decision.start = start;
    const engine::ControlVerdict program = engine::judge_admin_control(start.program);
    if (!program.admin_only) {
        VLOG_DEBUG("卸载程序不受管理员独占控制: " + start.program + " (" + program.reason + ")");
        decision.changeable_path = start.program;
        return decision;
    }
    // What runs is the file checked: a link on the way is not followed again by name.
    if (!same_path(program.final_path, start.program)) decision.start.program = program.final_path;
    if (is_windows_host(start.program)) {
        // What lies on another machine is that machine's to change; it is not looked at.
        if (const auto network = network_paths_in(start.parameters); !network.empty()) {
            VLOG_DEBUG("参数中的路径不受管理员独占控制: " + network.front() + " (网络路径)");
            decision.changeable_path = network.front();
            return decision;
        }
        for (const auto& path : existing_paths_in(start.parameters)) {
            const engine::ControlVerdict named = engine::judge_admin_control(path);
            if (!named.admin_only || !same_path(named.final_path, path)) {
                VLOG_DEBUG("参数中的路径不受管理员独占控制: " + path + " (" +
                           (named.reason.empty() ? std::string("经链接或短文件名指向 ") + named.final_path
                                                 : named.reason) +
                           ")");
                decision.changeable_path = path;
                return decision;
            }
        }
    }
    decision.elevated = true;
    return decision;
}

}  // namespace velmora::commands
