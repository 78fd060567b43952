#include "app/run.h"

#include <optional>
#include <string>

#include "app/activation_mode.h"
#include "app/shell_entry.h"
#include "engine/scan/polled_tool.h"
#include "platform/environment.h"
#include "services/crash_reporter.h"
#include "services/history.h"
#include "services/update/updater.h"
#include "utils/fatal.h"

namespace velmora::app {
namespace {

std::string join(std::string dir, std::string_view name) {
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
    dir += name;
    return dir;
}

}  // namespace

LaunchDecision select_launch_mode(const std::vector<platform::RawArgument>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].text) return {LaunchMode::InvalidArgument, i};
        if (*args[i].text == kActivateUsnSwitch) return {LaunchMode::ActivateUsn, i};
    }
    return {LaunchMode::Normal, 0};
}

int run() {
    auto local_app_data = platform::env_var("LOCALAPPDATA");
    if (!local_app_data) fatal("环境变量 LOCALAPPDATA 未设置: " + local_app_data.error().full_text());
    // The app-data folder only inside the user's own places: elsewhere the program would keep
    // its history and rules where the user's own programs can steer it to.
    if (auto own = services::require_localappdata(); !own) fatal(own.error().message());

    StartupContext context;
    context.app_data_dir = join(*local_app_data, "Velmora");
    context.log_dir = join(context.app_data_dir, "logs");

    auto logging = services::crash_reporter::init_logging(context.log_dir);
    if (!logging) fatal("初始化日志系统失败: " + logging.error().full_text());
    // The guard lives until the process ends: run returns only when the shell is done.
    services::crash_reporter::LogGuard guard = std::move(*logging);
    // A package an earlier run downloaded (and started, or was ended before it could) goes.
    services::update::remove_leftover_packages();

    const int code = run_shell(context);
    // A component-store analysis may still run DISM: end it with its tree, not leave it behind.
    engine::end_background_tools(std::chrono::seconds(3));
    return code;
}

int main_entry(int argc, char** argv) {
    std::vector<platform::RawArgument> args = platform::raw_process_arguments(argc, argv);
    LaunchDecision decision = select_launch_mode(args);
    int exit_code = kFatalExitCode;
    bool finished = run_guarded([&] {
        switch (decision.mode) {
            case LaunchMode::InvalidArgument:
                fatal("命令行参数不是有效的 Unicode: " + args[decision.argument].lossy);
            case LaunchMode::ActivateUsn: exit_code = run_activation_mode() == 0 ? 0 : 1; return;
            case LaunchMode::Normal: exit_code = run(); return;
        }
    });
    return finished ? exit_code : kFatalExitCode;
}

}  // namespace velmora::app
