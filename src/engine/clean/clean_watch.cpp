#include "engine/clean/clean_watch.h"

#include <algorithm>

#include "engine/clean/windows_tools.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/process.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

using SteadyClock = std::chrono::steady_clock;

// How long a given-up clean's runner has to end its tool (it polls every 100 ms).
constexpr std::chrono::seconds kToolEndWait{3};

std::mutex g_limits_mutex;
CleanWatchLimits g_limits;

// The process's running clean. Never destroyed: the end of the program may look at it to the last.
struct Running {
    std::mutex mutex;
    CleanWatch* watch = nullptr;
};
Running& running() {
    static auto* r = new Running;
    return *r;
}

thread_local CleanWatch* t_watch = nullptr;

}  // namespace

CleanWatchLimits clean_watch_limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits;
}

void set_clean_watch_limits(CleanWatchLimits limits) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = limits;
}

uint64_t clean_tool_timeout(uint64_t own_secs) {
    return system_tool_settings().cleanup_timeout_secs.value_or(own_secs);
}

CleanWatch::CleanWatch()
    : limits_(clean_watch_limits()), step_began_(SteadyClock::now()), step_bound_(limits_.file_step) {
    std::lock_guard lock(running().mutex);
    running().watch = this;
}

CleanWatch::~CleanWatch() {
    std::lock_guard lock(running().mutex);
    if (running().watch == this) running().watch = nullptr;
}

CleanWatch::Bind::Bind(CleanWatch* watch) : previous_(t_watch) {
    t_watch = watch;
}

CleanWatch::Bind::~Bind() {
    t_watch = previous_;
}

CleanWatch* CleanWatch::of_this_thread() {
    return t_watch;
}

void CleanWatch::begin_file_step() {
    std::lock_guard lock(mutex_);
    step_began_ = SteadyClock::now();
    step_bound_ = limits_.file_step;
}

bool CleanWatch::begin_tool(platform::CapturedChild& child, uint64_t timeout_secs) {
    std::lock_guard lock(mutex_);
    if (given_up_) return false;
    tool_ = &child;
    step_began_ = SteadyClock::now();
    // Beyond a century the bound is no bound; the clamp keeps the arithmetic from overflowing.
    const uint64_t secs = std::min<uint64_t>(timeout_secs, 100ull * 365 * 24 * 3600);
    step_bound_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(secs)) +
                  limits_.tool_grace;
    return true;
}

void CleanWatch::end_tool() {
    {
        std::lock_guard lock(mutex_);
        tool_ = nullptr;
        step_began_ = SteadyClock::now();
        step_bound_ = limits_.file_step;
    }
    tool_ended_.notify_all();
}

void CleanWatch::service_stopping(std::string_view net, std::string_view service) {
    std::lock_guard lock(mutex_);
    for (const auto& s : stopped_services_)
        if (s.second == service) return;
    stopped_services_.emplace_back(net, service);
}

void CleanWatch::service_started(std::string_view service) {
    std::lock_guard lock(mutex_);
    std::erase_if(stopped_services_, [&](const auto& s) { return s.second == service; });
}

void CleanWatch::target_finished(const CleanLogEntry& entry, uint64_t freed_bytes) {
    std::lock_guard lock(mutex_);
    finished_.entries.push_back(entry);
    if (entry.result == CleanResult::Success || entry.result == CleanResult::NotFound)
        ++finished_.items_count;
    if (entry.result == CleanResult::Success) finished_.freed_bytes += freed_bytes;
}

void CleanWatch::set_recorder(std::function<void(const FinishedTargets&)> recorder) {
    std::lock_guard lock(mutex_);
    recorder_ = std::move(recorder);
}

bool CleanWatch::claim_record() {
    std::lock_guard lock(mutex_);
    return !std::exchange(record_claimed_, true);
}

bool CleanWatch::given_up() const {
    std::lock_guard lock(mutex_);
    return given_up_;
}

std::chrono::steady_clock::time_point CleanWatch::step_deadline() const {
    std::lock_guard lock(mutex_);
    return step_began_ + step_bound_;
}

void CleanWatch::give_up() {
    std::function<void(const FinishedTargets&)> recorder;
    FinishedTargets finished;
    std::vector<std::pair<std::string, std::string>> services;
    {
        std::unique_lock lock(mutex_);
        given_up_ = true;
        // The runner ends its tool at its next poll; one that does not is ended from here (the
        // runner's thread waits for this lock to let go of its child, so the child lives).
        if (tool_ && !tool_ended_.wait_for(lock, kToolEndWait, [&] { return tool_ == nullptr; })) {
            VLOG_WARN("工具进程未随清理结束，强制结束其进程树");
            tool_->kill_tree();
        }
        if (recorder_ && !std::exchange(record_claimed_, true)) {
            recorder = recorder_;
            finished = finished_;
        }
        services = stopped_services_;
    }
    if (recorder) recorder(finished);
    // Started from this thread, which no watch binds: these runs are the end's own.
    for (const auto& [net, service] : services) {
        start_service(net, service);
        service_started(service);
    }
}

std::optional<std::chrono::steady_clock::time_point> running_clean_deadline() {
    std::lock_guard lock(running().mutex);
    if (!running().watch) return std::nullopt;
    return running().watch->step_deadline();
}

bool give_up_running_clean() {
    std::lock_guard lock(running().mutex);
    if (!running().watch) return false;
    running().watch->give_up();
    return true;
}

}  // namespace velmora::engine
