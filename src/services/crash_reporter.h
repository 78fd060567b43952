// Start-up logging and crash reports.
//
// init_logging opens this run's session log in the log folder, starts the writer thread, installs
// the process-wide log sink and the crash hook, and prunes old crash reports. From then on a fatal
// error anywhere (fatal(), an exception escaping a thread or task, std::terminate, a hardware
// fault) leaves an ERROR line and a crash report "crash_<local time>.log" in the log folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "utils/fatal.h"
#include "utils/result.h"

namespace velmora::services::crash_reporter {

class LogWriter;

// Keeps the session log's writer alive; when it goes, queued lines are written and the writer
// thread ends. The process keeps it until it ends.
class LogGuard {
public:
    explicit LogGuard(std::shared_ptr<LogWriter> writer);
    ~LogGuard();
    LogGuard(LogGuard&&) noexcept = default;
    LogGuard& operator=(LogGuard&&) noexcept = default;

private:
    std::shared_ptr<LogWriter> writer_;
};

// Sets up logging for a run in `log_dir` (a Windows path). An error when the folder cannot be
// created; other failures (the session log cannot be opened, the writer cannot start, a sink is
// installed already) are fatal.
// `echo_to_console` off keeps standard output free (the test harness speaks JSON over it).
Result<LogGuard> init_logging(const std::string& log_dir, bool echo_to_console = true);

// Keeps the five newest "*.log" files of the folder (by modification time) and deletes the rest.
Status prune_old_logs(const std::string& log_dir);

// Makes crash_panic_hook the process-wide fatal-error hook for reports in `log_dir`, and routes
// std::terminate and hardware faults to crash reports too.
void install_crash_hook(std::string log_dir);

// Logs the fatal error at ERROR and writes its crash report into `log_dir`. Never fails itself:
// when the report cannot be written, one line on standard error says so.
void crash_panic_hook(const std::string& log_dir, const FatalInfo& info);

// "crash_2025-03-07_14-05-09.log" for that local time.
std::string crash_report_file_name(const platform::CalendarTime& local);

// The whole report for a local time, message, location and stack-trace text.
std::string crash_report_text(const platform::CalendarTime& local, std::string_view message,
                              std::string_view location, std::string_view stack_trace);

// "src/app/run.cpp:42:9" for a source location (the path from the source tree's top).
std::string format_location(const std::source_location& where);

}  // namespace velmora::services::crash_reporter
