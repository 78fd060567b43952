#include "commands/disk_wizard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/clean/clean_watch.h"
#include "platform/process.h"
#include "utils/gbk.h"
#include "utils/log.h"
#include "utils/unicode_text.h"

namespace velmora::commands {
namespace {

static constexpr std::string_view kLogTarget = "velmora::commands::disk_wizard";

constexpr std::chrono::milliseconds kPollInterval{200};
// How long the output pipes may stay open after the tool has exited (a process it left
// behind may hold them) before what is left of its tree is ended.
constexpr std::chrono::milliseconds kDrainGrace{2000};

bool is_absolute_windows_path(std::string_view p) {
    if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
    return p.starts_with("\\\\");
}

bool has_extension(std::string_view name) {
    const size_t slash = name.find_last_of("\\/");
    const size_t dot = name.find_last_of('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// A bare tool name is taken from the system folder only: the program usually runs elevated,
// and a search through the current or the program's folder could run a planted copy.
Result<std::string> tool_path(std::string_view program) {
    if (is_absolute_windows_path(program)) return std::string(program);
    if (program.empty() || program.find_first_of("\\/:") != std::string_view::npos)
        return Error("not a tool name or an absolute path");
    auto dir = platform::system_directory();
    if (!dir) return dir.error();
    std::string path = *dir + "\\" + std::string(program);
    if (!has_extension(program)) path += ".exe";
    return path;
}

}  // namespace

Result<CapturedOutput> run_command_capture(std::string_view program, const std::vector<std::string>& args,
                                           uint64_t timeout_secs) {
    const std::string name(program);
    auto path = tool_path(program);
    if (!path) return Error("无法启动命令 " + name + ": " + path.error().full_text());
    auto started = platform::start_captured(*path, args);
    if (!started) return Error("无法启动命令 " + name + ": " + started.error().full_text());
    auto& child = **started;
    // A clean's tool: its watch knows it runs (and ends it if the clean is given up).
    engine::CleanWatch* watch = engine::CleanWatch::of_this_thread();
    struct ToolStep {
        engine::CleanWatch* watch;
        ~ToolStep() {
            if (watch) watch->end_tool();
        }
    } step{watch && watch->begin_tool(child, timeout_secs) ? watch : nullptr};
    if (watch && !step.watch) {
        child.kill_tree();
        return Error("命令 " + name + " 未运行：清理已中止");
    }

    const auto start = std::chrono::steady_clock::now();
    // Beyond a century the limit is no limit; the clamp keeps the arithmetic from overflowing.
    constexpr uint64_t kMaxTimeoutSecs = 100ull * 365 * 24 * 3600;
    const auto timeout = std::chrono::seconds(static_cast<int64_t>(std::min(timeout_secs, kMaxTimeoutSecs)));
    for (;;) {
        if (step.watch && step.watch->given_up()) {
            child.kill_tree();
            return Error("命令 " + name + " 已中止：清理未在限定时间内结束");
        }
        if (std::chrono::steady_clock::now() - start > timeout) {
            VLOG_ERROR("[run_command_capture] 命令 " + name + " 超时（" + std::to_string(timeout_secs) +
                       "s），已终止");
            child.kill_tree();
            return Error("命令 " + name + " 执行超时（超过 " + std::to_string(timeout_secs) +
                         " 秒），已中止");
        }
        const auto overflowed = [&] {
            VLOG_WARN(platform::output_overflow_warning(name));
            return Error("命令 " + platform::output_overflow_warning(name));
        };
        if (child.output_overflowed()) {
            child.kill_tree();
            return overflowed();
        }
        auto exited = child.try_wait();
        if (!exited) {
            child.kill_tree();
            return Error("等待命令 " + name + " 退出失败: " + exited.error().full_text());
        }
        if (exited->has_value()) {
            auto bytes = child.collect_output(kDrainGrace);
            if (!bytes) return Error("读取命令 " + name + " 输出失败: " + bytes.error().full_text());
            if (child.output_overflowed()) return overflowed();
            CapturedOutput result;
            result.success = **exited == 0;
            result.output = utils::decode_console_output(bytes->out);
            const std::string err = utils::decode_console_output(bytes->err);
            if (!utils::trim_unicode(err).empty()) {
                result.output += '\n';
                result.output += err;
            }
            return result;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string make_output_excerpt(std::string_view output) {
    const std::string_view trimmed = utils::trim_unicode(output);
    if (utils::count_chars(trimmed) <= kOutputExcerptChars) return std::string(trimmed);
    std::string out(utils::first_chars(trimmed, kOutputExcerptChars));
    out += kOutputExcerptMarker;
    return out;
}

}  // namespace velmora::commands
