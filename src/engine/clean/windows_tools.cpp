#include "engine/clean/windows_tools.h"

#include "commands/system.h"
#include "engine/clean/clean_watch.h"
#include "engine/clean/tool_runner.h"
#include "platform/process.h"
#include "platform/system_places.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::deep_clean";

}  // namespace

std::string system_drive() {
    auto places = platform::system_places();
    return places ? places->system_drive : std::string("C:");
}

uint64_t system_drive_free_space() {
    auto space = commands::query_disk_space(system_drive());
    return space ? space->free_bytes : 0;
}

std::string system_folder_exe_path(std::string_view name) {
    auto dir = platform::system_directory();
    // Without the system folder there is nothing safe to start; the bare name then fails to
    // start, since the runner takes it as a path and never searches.
    if (!dir) return std::string(name);
    return *dir + "\\" + std::string(name);
}

std::string system32_exe_path(std::string_view name) {
    auto places = platform::system_places();
    if (!places) return system_folder_exe_path(name);
    return places->windows + "\\System32\\" + std::string(name);
}

void stop_service(const std::string& net_path, const std::string& service) {
    if (CleanWatch* watch = CleanWatch::of_this_thread()) watch->service_stopping(net_path, service);
    auto r = run_command_with_timeout(net_path, {"stop", service}, kNetTimeoutSecs);
    if (r.kind == CommandRunResult::Kind::TimedOut)
        VLOG_WARN("停止服务 " + service + " 超时，已强制结束 net 进程");
}

void start_service(const std::string& net_path, const std::string& service) {
    auto r = run_command_with_timeout(net_path, {"start", service}, kNetTimeoutSecs);
    if (r.kind == CommandRunResult::Kind::TimedOut)
        VLOG_WARN("启动服务 " + service + " 超时，已强制结束 net 进程");
    // A clean given up meanwhile ran no net here: the end of the program starts the service.
    if (CleanWatch* watch = CleanWatch::of_this_thread(); watch && !watch->given_up())
        watch->service_started(service);
}

}  // namespace velmora::engine
