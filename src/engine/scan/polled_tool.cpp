#include "engine/scan/polled_tool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/gbk.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {

struct Background {
    std::mutex mutex;
    std::condition_variable cv;
    int live = 0;
    std::atomic<bool> ending{false};
};

Background& background() {
    static Background* b = new Background;  // outlives every detached thread
    return *b;
}

std::string secs_text(std::chrono::milliseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

std::optional<std::string> run_polled_tool(const PolledToolRun& run) {
    const std::string_view kLogTarget = run.log_target;
    const std::string who(run.who);
    auto cancelled = [&run] { return run.cancel && run.cancel->load(); };
    if (cancelled()) return std::nullopt;
    auto started = platform::start_captured(run.program, run.args, run.options);
    if (!started) {
        VLOG_WARN(who + " 启动失败（需管理员权限？）", {"error", started.error().full_text()});
        return std::nullopt;
    }
    auto& child = **started;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (background().ending.load()) {
            child.kill_tree();
            return std::nullopt;
        }
        if (cancelled()) {
            VLOG_INFO(who + " 已随扫描取消终止");
            child.kill_tree();
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() - start > run.timeout) {
            VLOG_WARN(who + " 超时（" + secs_text(run.timeout) + "s），终止进程");
            child.kill_tree();
            return std::nullopt;
        }
        if (child.output_overflowed()) {
            VLOG_WARN(platform::output_overflow_warning(who));
            child.kill_tree();
            return std::nullopt;
        }
        auto exited = child.try_wait();
        if (!exited) {
            VLOG_WARN(who + " wait 失败", {"error", exited.error().full_text()});
            child.kill_tree();
            return std::nullopt;
        }
        if (exited->has_value()) {
            auto bytes = child.collect_output(std::chrono::seconds(2));
            if (!bytes) {
                VLOG_WARN(who + " 未捕获输出");
                return std::nullopt;
            }
            if (child.output_overflowed()) {
                VLOG_WARN(platform::output_overflow_warning(who));
                return std::nullopt;
            }
            if (**exited != 0) {
                VLOG_WARN(who + " 返回非零退出码 exit code: " + std::to_string(**exited));
                return std::nullopt;
            }
            return utils::decode_console_output(bytes->out);
        }
        std::this_thread::sleep_for(run.poll);
    }
}

BackgroundToken::BackgroundToken() {
    std::lock_guard lock(background().mutex);
    ++background().live;
}

BackgroundToken::~BackgroundToken() {
    std::lock_guard lock(background().mutex);
    --background().live;
    background().cv.notify_all();
}

bool wait_background_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(background().mutex);
    return background().cv.wait_for(lock, limit, [] { return background().live == 0; });
}

void end_background_tools(std::chrono::milliseconds limit) {
    background().ending.store(true);
    (void)wait_background_idle(limit);
}

}  // namespace velmora::engine
