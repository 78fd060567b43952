// Child processes for Windows' own console tools: started by absolute path without a window,
// standard output and standard error captured (drained continuously, so a chatty child never
// blocks on a full pipe), and ended together with every process they started.
//
// win32: CreateProcessW with CREATE_NO_WINDOW, the child in a job object that kills on close,
// only the child's own pipe ends inherited (an explicit handle list).
// posix: the simulated machine's executables, each child in its own process group, pipes
// opened close-on-exec so no other child inherits them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

// The system folder, where Windows' own tools live ("C:\Windows\System32").
// win32: GetSystemDirectoryW. posix: "C:\Windows\System32" of the simulated machine.
Result<std::string> system_directory();

// The Windows folder ("C:\Windows"), where explorer.exe lives.
// win32: GetSystemWindowsDirectoryW. posix: "C:\Windows" of the simulated machine.
Result<std::string> windows_directory();

struct CapturedBytes {
    std::string out;  // standard output, as the child wrote it
    std::string err;  // standard error, as the child wrote it
};

class CapturedChild {
public:
    // Ends the child and what it started if it still runs, and releases everything.
    virtual ~CapturedChild() = default;

    // The exit code once the child has exited; none while it runs.
    virtual Result<std::optional<uint32_t>> try_wait() = 0;

    // True once either output stream has passed CaptureOptions::max_stream_bytes. The bytes
    // past the bound are read and dropped (the child never blocks on a full pipe); the caller
    // ends the tree and counts the run as failed.
    virtual bool output_overflowed() const = 0;

    // Ends the child and every process it started (exit code 1) and waits for the child.
    // Errors are ignored: this is the last resort.
    virtual void kill_tree() = 0;

    // After the child has exited: the bytes of both streams. Waits at most `grace` for the
    // streams to close; a process the child left behind that still holds them is then ended
    // with the rest of the tree, and what was read is returned.
    virtual Result<CapturedBytes> collect_output(std::chrono::milliseconds grace) = 0;
};

// The most bytes kept of each output stream of a child: no tool that is run prints as much.
inline constexpr uint64_t kMaxCapturedStreamBytes = 16 * 1024 * 1024;

// The warning for a tool whose output passed the bound: "<tool> 输出超过 16 MiB，已终止".
inline std::string output_overflow_warning(std::string_view tool) {
    return std::string(tool) + " 输出超过 16 MiB，已终止";
}

struct CaptureOptions {
    // Runs the child below normal priority (BELOW_NORMAL_PRIORITY_CLASS; posix: nice 10), for
    // long background analyses.
    bool below_normal_priority = false;
    // Bytes for the child's standard input, written once it has started and then closed. None:
    // its standard input is the null device, never this process's own, which may carry
    // something else (the test harness reads its calls from there).
    std::optional<std::string> input;
    // Called on the reader thread with each piece of standard output as it arrives, in order.
    // The pieces are also kept for collect_output().
    std::function<void(std::string_view)> on_output;
    // The most bytes kept of each stream (and handed to on_output); see output_overflowed().
    uint64_t max_stream_bytes = kMaxCapturedStreamBytes;
};

// Starts `program` (an absolute Windows path) with `args`, each element one argument, with both
// output streams captured and standard input as `options` say.
Result<std::unique_ptr<CapturedChild>> start_captured(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      const CaptureOptions& options = {});

}  // namespace velmora::platform
