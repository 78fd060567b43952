// Fatal errors ("panics"): an invariant is broken and the current work cannot go on.
//
// `fatal()` runs the installed crash hook on the failing thread (a crash report and an ERROR
// line, once logging is up), then unwinds the thread by throwing `FatalUnwind`. Thread and task
// boundaries catch it: the work of that thread or task ends and whoever waits for it sees the
// failure; on the main thread the process ends with exit code 101.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace velmora {

// What the crash hook is told about a fatal error. `message` is empty when the payload had no
// text (an exception that is not a std::exception, for example).
struct FatalInfo {
    std::optional<std::string> message;
    std::optional<std::source_location> location;
};

using FatalHook = std::function<void(const FatalInfo&)>;

// Deliberately not derived from std::exception, so that ordinary `catch (const std::exception&)`
// handlers do not swallow a fatal error.
struct FatalUnwind {
    FatalInfo info;
};

// Replaces the process-wide hook (the default one writes the message to standard error).
void set_fatal_hook(FatalHook hook);

// Runs the installed hook for `info` (used by boundaries that catch foreign exceptions too).
void report_fatal(const FatalInfo& info);

[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// Runs `body`; a FatalUnwind, a std::exception or any other exception that escapes it is
// reported through the hook (FatalUnwind was reported when it was raised) and turned into
// false. Use at every thread and task boundary.
bool run_guarded(const std::function<void()>& body);

// The exit code of a process ended by a fatal error on its main thread.
inline constexpr int kFatalExitCode = 101;

}  // namespace velmora
