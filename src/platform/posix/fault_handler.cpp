// Hardware faults on posix: SIGSEGV, SIGBUS, SIGILL and SIGFPE handlers on an alternate stack.
// Inside the handler only async-signal-safe calls are made (open, write, close, clock_gettime,
// backtrace after it was primed, backtrace_symbols_fd, _exit); the text comes from the
// allocation-free callbacks.
#include "platform/fault_handler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

constexpr size_t kAltStackBytes = 64 * 1024;

struct FaultState {
    char host_dir[PATH_MAX] = {};
    char windows_dir[PATH_MAX] = {};
    FaultReportFormat format{};
    int utc_offset = 0;
};

FaultState g_state;
std::atomic<bool> g_installed{false};
std::atomic<long> g_handling_thread{0};

struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
        std::free(memory);
    }
};

thread_local AltStack t_alt_stack;

size_t append(char* out, size_t cap, size_t pos, const char* text) {
    while (*text && pos + 1 < cap) out[pos++] = *text++;
    out[pos < cap ? pos : cap - 1] = '\0';
    return pos;
}

size_t append_hex(char* out, size_t cap, size_t pos, uintptr_t value) {
    char digits[2 + 2 * sizeof(uintptr_t) + 1];
    digits[0] = '0';
    digits[1] = 'x';
    for (size_t i = 0; i < 2 * sizeof(uintptr_t); ++i) {
        unsigned nibble = (value >> (4 * (2 * sizeof(uintptr_t) - 1 - i))) & 0xF;
        digits[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    digits[sizeof digits - 1] = '\0';
    return append(out, cap, pos, digits);
}

size_t append_int(char* out, size_t cap, size_t pos, long value) {
    char digits[24];
    size_t n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) digits[n++] = '-';
    char text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return append(out, cap, pos, text);
}

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

const char* describe(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (无效的内存访问)";
        case SIGBUS: return "SIGBUS (总线错误)";
        case SIGILL: return "SIGILL (非法指令)";
        case SIGFPE: return "SIGFPE (算术异常)";
        default: return "未知信号";
    }
}

void on_fault(int sig, siginfo_t* info, void*) {
    long self = static_cast<long>(::syscall(SYS_gettid));
    long expected = 0;
    if (!g_handling_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) ::_exit(101);  // a fault inside the handler itself
        for (;;) ::pause();                  // another thread writes the report and ends the process
    }

    static char message[256];
    size_t m = append(message, sizeof message, 0, "硬件异常: ");
    m = append(message, sizeof message, m, describe(sig));
    m = append(message, sizeof message, m, ", 地址 ");
    append_hex(message, sizeof message, m, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));

    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    CalendarTime local = calendar_from_unix(static_cast<int64_t>(ts.tv_sec),
                                            static_cast<int>(ts.tv_nsec / 1000), g_state.utc_offset);

    static char name[128];
    g_state.format.file_name(local, name, sizeof name);
    static char host_path[PATH_MAX + 128];
    size_t p = append(host_path, sizeof host_path, 0, g_state.host_dir);
    p = append(host_path, sizeof host_path, p, "/");
    append(host_path, sizeof host_path, p, name);

    static char head[4096];
    size_t head_size = g_state.format.head(local, message, head, sizeof head);

    int fd = ::open(host_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        static char shown_path[PATH_MAX + 128];
        size_t s = append(shown_path, sizeof shown_path, 0, g_state.windows_dir);
        s = append(shown_path, sizeof shown_path, s, "\\");
        append(shown_path, sizeof shown_path, s, name);
        static char os_text[64];
        size_t o = append(os_text, sizeof os_text, 0, "os error ");
        append_int(os_text, sizeof os_text, o, err);
        static char line[PATH_MAX + 512];
        g_state.format.write_failed(shown_path, os_text, line, sizeof line);
        write_all(STDERR_FILENO, line, std::strlen(line));
        ::_exit(101);
    }
    write_all(fd, head, head_size);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
    ::_exit(101);
}

}  // namespace

void install_alternate_signal_stack() {
    if (t_alt_stack.memory) return;
    void* memory = std::malloc(kAltStackBytes);
    if (!memory) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(memory);
        return;
    }
    t_alt_stack.memory = memory;
}

Status install_fault_handler(std::string_view log_dir, FaultReportFormat format) {
    auto host = sim::resolve(log_dir, sim::FinalLink::Followed, sim::Missing::AllAllowed);
    if (!host) return host.error();
    if (host->host.size() >= PATH_MAX || log_dir.size() >= PATH_MAX) return sim::os_error(ENAMETOOLONG);

    // Everything the handler needs is prepared now: the folder, the time-zone offset, and the
    // unwinder (the first backtrace() call may load a library and allocate).
    g_state = FaultState{};
    std::memcpy(g_state.host_dir, host->host.data(), host->host.size());
    std::memcpy(g_state.windows_dir, log_dir.data(), log_dir.size());
    g_state.format = format;
    time_t t = ::time(nullptr);
    struct tm tm {};
    if (::localtime_r(&t, &tm)) g_state.utc_offset = static_cast<int>(tm.tm_gmtoff);
    void* prime[4];
    ::backtrace(prime, 4);

    install_alternate_signal_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        if (::sigaction(sig, &sa, nullptr) != 0) return sim::os_error(errno);
    }
    g_installed.store(true);
    return {};
}

}  // namespace velmora::platform
