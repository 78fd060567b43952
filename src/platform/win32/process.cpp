// Child processes for Windows' own tools. Each child starts suspended inside a job object that
// kills every process in it when the job's handle closes, so ending the child ends everything
// it started. Only the child's own pipe ends are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST):
// a child started at the same moment by another thread cannot pick them up and hold them open.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::last_error;
using win32::utf8_to_wide;

constexpr std::chrono::milliseconds kKillDrain{1000};
constexpr DWORD kKillWaitMs = 10000;

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE x = nullptr) {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = x;
    }
    HANDLE release() {
        HANDLE x = h;
        h = nullptr;
        return x;
    }
};

// One argument quoted the way the C runtime's argument splitting reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

// The bytes of both pipes, read on two threads until each pipe closes. The state is shared
// with the threads, so a reader still blocked when the child is released can finish on its own.
struct ReadState {
    std::mutex mutex;
    std::condition_variable cv;
    int open = 2;
    DWORD error = 0;
    CapturedBytes bytes;
    uint64_t max_bytes = kMaxCapturedStreamBytes;
    std::atomic<bool> overflowed{false};
};

void read_pipe(std::shared_ptr<ReadState> state, HANDLE pipe, bool is_err,
               std::function<void(std::string_view)> on_output) {
    char buf[65536];
    uint64_t seen = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr)) {
            const DWORD e = GetLastError();
            if (e != ERROR_BROKEN_PIPE) {
                std::lock_guard lock(state->mutex);
                if (!state->error) state->error = e;
            }
            break;
        }
        if (got == 0) continue;
        // Past the bound the bytes are read and dropped.
        const uint64_t room = seen < state->max_bytes ? state->max_bytes - seen : 0;
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(room, got));
        seen += got;
        if (seen > state->max_bytes) state->overflowed = true;
        if (kept == 0) continue;
        if (on_output) on_output(std::string_view(buf, kept));
        std::lock_guard lock(state->mutex);
        (is_err ? state->bytes.err : state->bytes.out).append(buf, kept);
    }
    CloseHandle(pipe);
    std::lock_guard lock(state->mutex);
    --state->open;
    state->cv.notify_all();
}

class Win32Child final : public CapturedChild {
public:
    Win32Child(HANDLE job, HANDLE process, HANDLE out_read, HANDLE err_read,
               std::function<void(std::string_view)> on_output, uint64_t max_stream_bytes)
        : job_(job), process_(process), state_(std::make_shared<ReadState>()) {
        state_->max_bytes = max_stream_bytes;
        out_thread_ = std::thread(read_pipe, state_, out_read, false, std::move(on_output));
        err_thread_ = std::thread(read_pipe, state_, err_read, true, nullptr);
    }
    ~Win32Child() override {
        if (!exited_) kill_tree();
        // Closing the job ends whatever is left of the tree; the readers then see their pipes
        // close. A reader that still waits (a handle that escaped the job) finishes on its own.
        job_.reset();
        std::unique_lock lock(state_->mutex);
        const bool closed = state_->cv.wait_for(lock, kKillDrain, [this] { return state_->open == 0; });
        lock.unlock();
        for (auto* t : {&out_thread_, &err_thread_}) {
            if (!t->joinable()) continue;
            if (closed)
                t->join();
            else
                t->detach();
        }
    }

    bool output_overflowed() const override { return state_->overflowed.load(); }

    Result<std::optional<uint32_t>> try_wait() override {
        const DWORD w = WaitForSingleObject(process_.h, 0);
        if (w == WAIT_TIMEOUT) return std::optional<uint32_t>();
        if (w != WAIT_OBJECT_0) return last_error();
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.h, &code)) return last_error();
        exited_ = true;
        return std::optional<uint32_t>(code);
    }

    void kill_tree() override {
        TerminateJobObject(job_.h, 1);
        WaitForSingleObject(process_.h, kKillWaitMs);
        exited_ = true;
    }

    Result<CapturedBytes> collect_output(std::chrono::milliseconds grace) override {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, grace, [this] { return state_->open == 0; })) {
            lock.unlock();
            TerminateJobObject(job_.h, 1);
            lock.lock();
            state_->cv.wait_for(lock, kKillDrain, [this] { return state_->open == 0; });
        }
        if (state_->error) return win32::win_error(state_->error);
        return state_->bytes;
    }

private:
    Handle job_;
    Handle process_;
    std::shared_ptr<ReadState> state_;
    std::thread out_thread_;
    std::thread err_thread_;
    bool exited_ = false;
};

Result<std::string> folder_of(UINT (*get)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = get(buf, MAX_PATH + 1);
    if (n == 0) return last_error();
    if (n > MAX_PATH) {
        std::wstring big(n, L'\0');
        const UINT m = get(big.data(), n);
        if (m == 0 || m >= n) return last_error();
        big.resize(m);
        return win32::wide_to_utf8(big);
    }
    return win32::wide_to_utf8(std::wstring_view(buf, n));
}

// An inheritable duplicate of the handle, for the child's end of a stream.
Result<HANDLE> inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return last_error();
    return copy;
}

// Writes every byte to the child's standard input, then closes our end. A child that ends
// without reading breaks the pipe; the rest is dropped.
void feed_and_close(Handle& pipe, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(pipe.h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
    }
    pipe.reset();
}

Result<HANDLE> null_device_for_child() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return h;
}

Result<std::unique_ptr<CapturedChild>> start_child(std::string_view program,
                                                   const std::vector<std::string>& args,
                                                   const CaptureOptions& options);

}  // namespace

Result<std::string> system_directory() {
    return folder_of(GetSystemDirectoryW);
}

Result<std::string> windows_directory() {
    return folder_of(GetSystemWindowsDirectoryW);
}

Result<std::unique_ptr<CapturedChild>> start_captured(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      const CaptureOptions& options) {
    return start_child(program, args, options);
}

namespace {

Result<std::unique_ptr<CapturedChild>> start_child(std::string_view program,
                                                   const std::vector<std::string>& args,
                                                   const CaptureOptions& options) {
    auto wide_program = utf8_to_wide(program);
    if (!wide_program) return wide_program.error();
    std::wstring line;
    append_quoted(line, *wide_program);
    for (const auto& a : args) {
        auto w = utf8_to_wide(a);
        if (!w) return w.error();
        line += L' ';
        append_quoted(line, *w);
    }

    // Pipes: our read ends stay private; the child's write ends become inheritable copies.
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, nullptr, 0)) return last_error();
    if (!CreatePipe(&err_read.h, &err_write.h, nullptr, 0)) return last_error();
    auto out_child = inheritable_copy(out_write.h);
    if (!out_child) return out_child.error();
    Handle out_child_h(*out_child);
    auto err_child = inheritable_copy(err_write.h);
    if (!err_child) return err_child.error();
    Handle err_child_h(*err_child);
    out_write.reset();
    err_write.reset();
    // Standard input: a pipe we feed, else the null device, never the process's own.
    Handle in_child_h, in_write;
    if (options.input) {
        Handle in_read;
        if (!CreatePipe(&in_read.h, &in_write.h, nullptr, 0)) return last_error();
        auto in_child = inheritable_copy(in_read.h);
        if (!in_child) return in_child.error();
        in_child_h.reset(*in_child);
    } else {
        auto nul = null_device_for_child();
        if (!nul) return nul.error();
        in_child_h.reset(*nul);
    }

    HANDLE inherit[3] = {in_child_h.h, out_child_h.h, err_child_h.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return last_error();
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                   nullptr, nullptr))
        return last_error();

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h) return last_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return last_error();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_child_h.h;
    si.StartupInfo.hStdOutput = out_child_h.h;
    si.StartupInfo.hStdError = err_child_h.h;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    // The application name is the full path: no search through the current or program folder.
    if (!CreateProcessW(wide_program->c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT |
                            (options.below_normal_priority ? BELOW_NORMAL_PRIORITY_CLASS : 0),
                        nullptr, nullptr, &si.StartupInfo, &pi))
        return last_error();
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    if (!AssignProcessToJobObject(job.h, process.h)) {
        Error e = last_error();
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, kKillWaitMs);
        return e;
    }
    // Set again on the process itself: the creation flag alone is not honoured everywhere (Wine).
    if (options.below_normal_priority) SetPriorityClass(process.h, BELOW_NORMAL_PRIORITY_CLASS);
    ResumeThread(thread.h);
    // The child has its copies; ours must go, or the pipes would never report their end.
    in_child_h.reset();
    out_child_h.reset();
    err_child_h.reset();

    auto child =
        std::make_unique<Win32Child>(job.release(), process.release(), out_read.release(), err_read.release(),
                                     options.on_output, options.max_stream_bytes);
    if (options.input) feed_and_close(in_write, *options.input);
    return std::unique_ptr<CapturedChild>(std::move(child));
}

}  // namespace

}  // namespace velmora::platform
