// The session log's machinery: the line format, the lossy queue with its writer thread, and the
// sink that the logging front end (utils/log.h) writes through.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "utils/log.h"
#include "utils/result.h"

namespace velmora::services::crash_reporter {

// Lines the writer holds at most; further lines are dropped until it catches up.
inline constexpr size_t kLogQueueLines = 128000;

// The small sequential number of the calling thread (the main thread is 1), as shown in
// "ThreadId(01)".
uint32_t current_thread_number();

// One log line without its line feed:
//   2025-03-07T06:05:09.123456Z  INFO ThreadId(01) velmora::x::y: 42: message name=value
// With `colour`, ANSI colour codes as for a terminal.
std::string format_log_line(const log::Event& event, platform::SystemTimePoint when, uint32_t thread_number,
                            bool colour);

// True unless NO_COLOR is set to a non-empty value (a value that is not valid Unicode leaves
// colours on).
bool console_colour_enabled();

// Writes queued lines to the session log file on its own thread. The queue is bounded and lossy:
// when it is full, new lines are dropped; a caller never waits for the file.
class LogWriter {
public:
    static Result<std::unique_ptr<LogWriter>> start(std::unique_ptr<platform::AppendFile> file,
                                                    size_t capacity = kLogQueueLines);
    ~LogWriter();  // writes what is queued, then ends the thread
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one line (with its line feed). False when it was dropped.
    bool push(std::string line);
    // Writes what is queued and ends the thread; later lines are dropped.
    void shutdown();
    uint64_t dropped() const;

private:
    LogWriter(std::unique_ptr<platform::AppendFile> file, size_t capacity);
    void run();

    std::unique_ptr<platform::AppendFile> file_;
    size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    uint64_t dropped_ = 0;
    std::unique_ptr<platform::NativeThread> thread_;
};

// The process-wide sink: each event formatted on the emitting thread, queued for the file (no
// colour) and written to standard output (colour unless NO_COLOR) unless `echo` is off.
class SessionSink final : public log::Sink {
public:
    SessionSink(std::shared_ptr<LogWriter> writer, bool colour, bool echo = true);
    void write(const log::Event& event) override;

private:
    std::shared_ptr<LogWriter> writer_;
    bool colour_;
    bool echo_;
};

}  // namespace velmora::services::crash_reporter
