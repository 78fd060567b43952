// Last-chance handling of hardware faults (invalid memory access, bus error, illegal instruction,
// arithmetic fault, stack overflow): on the faulting thread, a crash report file is written into
// a folder chosen in advance, then the process ends with exit code 101.
//
// The handler runs where the heap or a lock may be broken, so the report's name and text come from
// callbacks that neither allocate nor lock; they write into the buffer they are given.
// posix: signal handlers on an alternate stack (the installing thread and threads started by
// spawn_thread have one). win32: SetUnhandledExceptionFilter.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/clock.h"
#include "utils/result.h"

namespace velmora::platform {

struct FaultReportFormat {
    // Writes the report's NUL-terminated file name for local time `t` into `out`.
    void (*file_name)(const CalendarTime& t, char* out, size_t cap);
    // Writes the report's text up to the stack trace; returns the number of bytes written.
    size_t (*head)(const CalendarTime& t, const char* message, char* out, size_t cap);
    // Writes the NUL-terminated standard-error line for a report that could not be written.
    void (*write_failed)(const char* path, const char* os_error, char* out, size_t cap);
};

// Installs the handlers (replacing earlier ones) for reports in `log_dir`. The stack trace
// follows the head, then one line feed.
Status install_fault_handler(std::string_view log_dir, FaultReportFormat format);

}  // namespace velmora::platform
