#include "app/command_table.h"

#include <array>

#include "app/app_info.h"
#include "app/arg_decode.h"
#include "commands/analytics.h"
#include "commands/apps.h"
#include "commands/clean.h"
#include "commands/detector.h"
#include "commands/profile.h"
#include "commands/scan.h"
#include "commands/system.h"
#include "commands/system_cleanup.h"
#include "commands/system_space.h"
#include "commands/update.h"
#include "utils/executor.h"
#include "utils/log.h"

namespace velmora::app {

static constexpr std::string_view kLogTarget = "velmora::app::command_table";

namespace {

// One line per command, in table order. Commands not built yet are absent.
constexpr std::array kCommands = {
    CommandEntry{"start_scan", &commands::start_scan},
    CommandEntry{"cancel_scan", &commands::cancel_scan},
    CommandEntry{"execute_clean", &commands::execute_clean},
    CommandEntry{"get_available_drives", &commands::get_available_drives_command},
    CommandEntry{"get_disk_info", &commands::get_disk_info_command},
    CommandEntry{"check_admin_privileges", &commands::check_admin_privileges_command},
    CommandEntry{"get_app_version", &commands::get_app_version_command},
    CommandEntry{"open_folder", &commands::open_folder_command},
    CommandEntry{"get_update_version_info", &get_update_version_info, RunOn::MainThread},
    CommandEntry{"report_event", &commands::report_event},
    CommandEntry{"analyze_system_space", &commands::analyze_system_space_command},
    CommandEntry{"run_system_cleanup", &commands::run_system_cleanup_command},
    CommandEntry{"detect_snapshot_dirs", &commands::detect_snapshot_dirs_command},
    CommandEntry{"scan_user_profiles", &commands::scan_user_profiles_command},
    CommandEntry{"cleanup_orphan_profile", &commands::cleanup_orphan_profile_command},
    CommandEntry{"get_installed_apps", &commands::get_installed_apps},
    CommandEntry{"uninstall_app", &commands::uninstall_app},
    CommandEntry{"check_update", &commands::check_update},
    CommandEntry{"download_and_install_update", &commands::download_and_install_update},
};

void run_body(const CommandEntry& entry, CommandContext& ctx) {
    auto failure = ::velmora::detail::run_capturing_failure([&] { entry.body(ctx); });
    if (failure) {
        VLOG_ERROR("命令执行异常终止", {"command", entry.name}, {"error", *failure});
        ctx.reject(std::string(kCommandCrashedMessage));
    }
}

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

std::string not_found_message(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

bool dispatch_in_table(std::span<const CommandEntry> table, std::string_view name, Json args,
                       Responder responder, AppHandle& app) {
    const CommandEntry* found = nullptr;
    for (const auto& entry : table) {
        if (entry.name == name) {  // exact bytes: length and content
            found = &entry;
            break;
        }
    }
    if (!found) return false;

    // The arguments are one object; absent or null means none. Any other shape is refused
    // before the body runs, like an argument that cannot be decoded.
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) {
        responder.reject(invalid_args_message("args", name, invalid_type(args, "a map").full_text()));
        return true;
    }

    if (found->run_on == RunOn::MainThread) {
        CommandContext ctx(std::string(name), std::move(args), std::move(responder), app);
        run_body(*found, ctx);
        return true;
    }

    CommandEntry entry = *found;
    // The task handle is dropped at once: nothing tracks running commands.
    shell_runtime().commands.spawn(
        [entry, ctx = CommandContext(std::string(name), std::move(args), std::move(responder),
                                     app)]() mutable { run_body(entry, ctx); });
    return true;
}

bool dispatch_command(std::string_view name, Json args, Responder responder, AppHandle& app) {
    return dispatch_in_table(command_table(), name, std::move(args), std::move(responder), app);
}

void get_update_version_info(CommandContext& ctx) {
    Json info = Json::object();
    info["available"] = false;
    info["currentVersion"] = std::string(kAppVersion);
    info["latestVersion"] = std::string(kAppVersion);
    info["releaseNotes"] = nullptr;
    info["releaseDate"] = nullptr;
    ctx.resolve(std::move(info));
}

}  // namespace velmora::app
