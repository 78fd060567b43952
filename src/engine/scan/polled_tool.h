// One run of a Windows tool by a scanner: started hidden, polled until it exits, killed with
// everything it started when its time-out passes or the program ends, and its output decoded
// with the console decoder. Every failure is logged at WARN in the caller's words.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace velmora::engine {

struct PolledToolRun {
    std::string_view log_target;  // the caller's module
    std::string_view who;         // "VssScanner: vssadmin", "DeepSystemScanner: Dism.exe"
    std::string program;          // absolute path
    std::vector<std::string> args;
    platform::CaptureOptions options;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds poll{200};
    // The scan's cancel flag when the scan waits for this run; none: the run goes to its end.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// The decoded standard output of a run that exited with code 0; none after any failure (start,
// wait, time-out, output, non-zero exit), each logged as "<who> 启动失败（需管理员权限？）: …",
// "<who> 超时（Ns），终止进程", "<who> wait 失败: …", "<who> 未捕获输出" or
// "<who> 返回非零退出码 exit code: N", or output past the bound of run.options, ended with its
// tree as "<who> 输出超过 16 MiB，已终止". A run still going when the program ends is killed
// without a log line; one whose cancel flag is set is not started, or is ended with its tree at
// the next poll (INFO "<who> 已随扫描取消终止").
std::optional<std::string> run_polled_tool(const PolledToolRun& run);

// Background tool work that may outlive the call that started it (the component-store
// analysis). Each piece holds a token while it lives.
class BackgroundToken {
public:
    BackgroundToken();
    ~BackgroundToken();
    BackgroundToken(const BackgroundToken&) = delete;
    BackgroundToken& operator=(const BackgroundToken&) = delete;
};

// Waits until no background work is left, at most `limit`. True when none is left.
bool wait_background_idle(std::chrono::milliseconds limit);

// At program exit: every polled tool still running is ended with its tree, and the background
// work is given `limit` to finish.
void end_background_tools(std::chrono::milliseconds limit);

}  // namespace velmora::engine
