#include "app/shell_entry.h"

#include <optional>
#include <string>

#include "app/command_table.h"
#include "commands/clean.h"
#include "engine/clean/clean_watch.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "utils/fatal.h"
#include "utils/log.h"

namespace velmora::app {

static constexpr std::string_view kLogTarget = "velmora::app::shell_entry";

namespace {

ShellPlatform g_platform;

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// A clean that runs when the window goes is let finish (its services started again, its log and
// history row written) before the process ends, however long it takes, unless its running step
// outlives its own bound: then what it finished is recorded, its tools ended and its services
// started, and the process ends.
void finish_running_clean() {
    const bool running = commands::clean_running();
    if (running) VLOG_INFO("窗口已关闭，清理仍在进行，等待其完成后退出");
    if (!commands::close_cleans_and_wait()) {
        engine::give_up_running_clean();
        VLOG_WARN("清理未在限定时间内结束，已记录已完成的项目并退出");
        return;
    }
    if (running) VLOG_INFO("清理已结束，程序退出");
}

}  // namespace

void install_shell_platform(ShellPlatform platform) {
    g_platform = platform;
}

int run_shell(const StartupContext& /*context*/) {
    if (!g_platform.build_context || !g_platform.run_window)
        fatal("启动 Velmora 应用失败: 此程序没有窗口宿主");

    // The compiled-in configuration is built on its own thread with an 8 MiB stack. It lives
    // as long as the process: the window and the command tasks use it to the end.
    std::optional<Result<AppContext>> built;
    auto thread = platform::spawn_thread(kContextThreadStack, "app-context",
                                         [&built] { built.emplace(g_platform.build_context()); });
    if (!thread) fatal("unable to create thread with 8MiB stack");
    (*thread)->join();
    if (!built || !*built) {
        std::string why = built ? built->error().full_text() : std::string("构建线程异常终止");
        platform::write_stderr("生成应用上下文失败: " + why + "\n");
        return kFatalExitCode;
    }
    static const AppContext* context = new AppContext(std::move(*built).value());

    // Every named call of the page that is not a shell operation goes to the command table.
    platform::CallHandler on_call = [](const std::string& name, Json args, Responder responder,
                                       AppHandle& app) {
        return dispatch_command(name, std::move(args), std::move(responder), app);
    };
    VLOG_INFO("启动窗口", {"window", context->window.label});
    auto result = g_platform.run_window(*context, std::move(on_call));
    if (!result) fatal("启动 Velmora 应用失败: " + result.error().full_text());
    finish_running_clean();
    return *result;
}

}  // namespace velmora::app
