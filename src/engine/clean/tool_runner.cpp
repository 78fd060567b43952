#include "engine/clean/tool_runner.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/clean/clean_watch.h"
#include "platform/process.h"
#include "utils/gbk.h"
#include "utils/log.h"
#include "utils/unicode_text.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::deep_clean";

constexpr std::chrono::milliseconds kPollInterval{100};
// How long the output may stay open after the tool has exited (a process it left behind may
// hold it) before what is left of its tree is ended.
constexpr std::chrono::milliseconds kDrainGrace{2000};
constexpr uint64_t kMaxTimeoutSecs = 100ull * 365 * 24 * 3600;

// The reader's side of the channel: decoded lines, waiting for the caller's thread.
struct LineChannel {
    std::mutex mutex;
    LineSplitter splitter;
    std::deque<std::string> lines;

    void push_bytes(std::string_view bytes) {
        std::vector<std::string> done;
        std::lock_guard lock(mutex);
        splitter.feed(bytes, done);
        for (auto& l : done) lines.push_back(utils::decode_utf8_lossy(l));
    }
    void finish() {
        std::vector<std::string> done;
        std::lock_guard lock(mutex);
        splitter.finish(done);
        for (auto& l : done) lines.push_back(utils::decode_utf8_lossy(l));
    }
    std::deque<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

void hand_over(std::deque<std::string> lines, std::string& output, const ToolProgress& progress) {
    for (auto& line : lines) {
        if (progress) {
            const std::string trimmed(utils::trim_unicode(line));
            if (trimmed.find_first_of("%=") != std::string::npos) progress(trimmed);
        }
        output += line;
    }
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    for (char c : bytes) {
        if (!pending_.empty() && pending_.back() == '\r' && c != '\n') {
            lines.push_back(std::move(pending_));  // a lone carriage return ended the line
            pending_.clear();
        }
        pending_ += c;
        if (c == '\n') {
            lines.push_back(std::move(pending_));
            pending_.clear();
        }
    }
}

void LineSplitter::finish(std::vector<std::string>& lines) {
    if (!pending_.empty()) lines.push_back(std::move(pending_));
    pending_.clear();
}

CommandRunResult run_command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                          uint64_t timeout_secs, std::optional<std::string> input,
                                          ToolProgress progress) {
    CommandRunResult result;
    auto channel = std::make_shared<LineChannel>();
    platform::CaptureOptions options;
    options.input = std::move(input);
    options.on_output = [channel](std::string_view bytes) { channel->push_bytes(bytes); };
    auto started = platform::start_captured(program, args, std::move(options));
    if (!started) {
        result.kind = CommandRunResult::Kind::SpawnFailed;
        result.spawn_error = started.error();
        return result;
    }
    auto& child = **started;
    const std::string_view tool = program.substr(program.find_last_of("\\/") + 1);
    // A clean's tool: its watch knows it runs (and ends it if the clean is given up).
    CleanWatch* watch = CleanWatch::of_this_thread();
    if (watch) timeout_secs = clean_tool_timeout(timeout_secs);
    struct ToolStep {
        CleanWatch* watch;
        ~ToolStep() {
            if (watch) watch->end_tool();
        }
    } step{watch && watch->begin_tool(child, timeout_secs) ? watch : nullptr};
    if (watch && !step.watch) {
        child.kill_tree();
        result.kind = CommandRunResult::Kind::TimedOut;
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(static_cast<int64_t>(std::min(timeout_secs, kMaxTimeoutSecs)));
    std::string output;
    std::optional<uint32_t> exit_code;
    for (;;) {
        hand_over(channel->take(), output, progress);
        if (step.watch && step.watch->given_up()) {
            child.kill_tree();
            break;
        }
        if (child.output_overflowed()) {
            child.kill_tree();
            break;
        }
        auto state = child.try_wait();
        if (!state) {
            VLOG_WARN("等待子进程失败，强制结束", {"error", state.error().full_text()});
            child.kill_tree();
            break;
        }
        if (*state) {
            exit_code = **state;
            break;
        }
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        VLOG_WARN("子进程执行超时，强制结束", {"timeout_secs", timeout_secs});
        child.kill_tree();
        break;
    }
    // The reader ends with the output stream; what it still held is handed over now.
    (void)child.collect_output(kDrainGrace);
    channel->finish();
    hand_over(channel->take(), output, progress);
    if (child.output_overflowed()) {
        VLOG_WARN(platform::output_overflow_warning(tool));
        result.kind = CommandRunResult::Kind::OutputTooLarge;
        result.exit_code = 1;  // ended as kill_tree ends it
        return result;
    }
    if (!exit_code) {
        result.kind = CommandRunResult::Kind::TimedOut;
        return result;
    }
    result.kind = CommandRunResult::Kind::Exited;
    result.exit_code = static_cast<int32_t>(*exit_code);
    result.output = std::move(output);
    return result;
}

}  // namespace velmora::engine
