// Hardware faults on Windows: an unhandled-exception filter that writes the crash report.
#include "platform/fault_handler.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/stack_trace.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

struct FaultState {
    std::string log_dir;
    FaultReportFormat format{};
};

FaultState* g_state = nullptr;
std::atomic<DWORD> g_handling_thread{0};

const char* describe(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "访问冲突";
        case EXCEPTION_STACK_OVERFLOW: return "栈溢出";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "非法指令";
        case EXCEPTION_PRIV_INSTRUCTION: return "特权指令";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "整数除以零";
        case EXCEPTION_INT_OVERFLOW: return "整数溢出";
        case EXCEPTION_IN_PAGE_ERROR: return "页面读取错误";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "数据未对齐";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "数组越界";
        default: return "未处理的异常";
    }
}

struct Job {
    EXCEPTION_POINTERS* pointers;
    bool with_trace;
};

void write_report(const Job& job) {
    const EXCEPTION_RECORD* record = job.pointers ? job.pointers->ExceptionRecord : nullptr;
    DWORD code = record ? record->ExceptionCode : 0;
    char message[256];
    std::snprintf(message, sizeof message, "硬件异常: 0x%08lX (%s), 地址 0x%016llx",
                  static_cast<unsigned long>(code), describe(code),
                  static_cast<unsigned long long>(
                      reinterpret_cast<uintptr_t>(record ? record->ExceptionAddress : nullptr)));
    CalendarTime local = to_local(now());
    char name[128];
    g_state->format.file_name(local, name, sizeof name);
    std::string shown = g_state->log_dir;
    if (shown.empty() || (shown.back() != '\\' && shown.back() != '/')) shown += '\\';
    shown += name;
    static char head[4096];
    size_t head_size = g_state->format.head(local, message, head, sizeof head);
    std::string text(head, head_size);
    text += job.with_trace ? capture_stack_trace(1, record ? record->ExceptionAddress : nullptr)
                           : std::string("   0: <stack overflow: no trace>");
    text += '\n';

    auto path = win32::file_api_path(shown);
    HANDLE h = path ? ::CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                    : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        std::string os = (path ? win32::last_error() : path.error()).message();
        static char line[2048];
        g_state->format.write_failed(shown.c_str(), os.c_str(), line, sizeof line);
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written,
                    nullptr);
        return;
    }
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

DWORD WINAPI report_thread(void* arg) {
    write_report(*static_cast<Job*>(arg));
    return 0;
}

LONG WINAPI on_fault(EXCEPTION_POINTERS* pointers) {
    DWORD self = ::GetCurrentThreadId();
    DWORD expected = 0;
    if (!g_handling_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) ::TerminateProcess(::GetCurrentProcess(), 101);
        for (;;) ::Sleep(INFINITE);
    }
    DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    if (g_state) {
        if (code == EXCEPTION_STACK_OVERFLOW) {
            // Too little stack is left here: the report is written by a fresh thread.
            Job job{pointers, false};
            HANDLE t = ::CreateThread(nullptr, 1 << 20, report_thread, &job, 0, nullptr);
            if (t) {
                ::WaitForSingleObject(t, INFINITE);
                ::CloseHandle(t);
            }
        } else {
            write_report(Job{pointers, true});
        }
    }
    ::TerminateProcess(::GetCurrentProcess(), 101);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Status install_fault_handler(std::string_view log_dir, FaultReportFormat format) {
    auto* state = new FaultState{std::string(log_dir), format};
    FaultState* old = g_state;
    g_state = state;
    delete old;
    ::SetUnhandledExceptionFilter(on_fault);
    return {};
}

}  // namespace velmora::platform
