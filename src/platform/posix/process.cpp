// Child processes on the simulated machine: the program's Windows path names an executable
// inside the machine. Each child leads its own process group, so ending the tree is one signal
// to the group; every pipe is opened close-on-exec, so a child started at the same time by
// another thread never inherits another child's pipe.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/posix/sim_machine.h"

extern char** environ;

namespace velmora::platform {
namespace {

constexpr std::chrono::milliseconds kKillDrain{1000};
constexpr int kExitFd = 3;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Status make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return sim::os_error(errno);
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return ok_status();
}

// Reads both pipes until both are closed or it is told to stop.
class PipeReader {
public:
    PipeReader(int out_fd, int err_fd, std::function<void(std::string_view)> on_output, uint64_t max_bytes)
        : out_fd_(out_fd), err_fd_(err_fd), on_output_(std::move(on_output)), max_bytes_(max_bytes) {
        thread_ = std::thread([this] { run(); });
    }
    ~PipeReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(out_fd_);
        ::close(err_fd_);
    }

    // Waits until both pipes are closed, at most `limit`. True when they are.
    bool wait_closed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return done_; });
    }

    bool overflowed() const { return overflowed_.load(); }

    // Stops reading (if still reading) and returns what was read, with the first read error.
    Result<CapturedBytes> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        if (read_errno_ != 0) return sim::os_error(read_errno_);
        return bytes_;
    }

private:
    void run() {
        bool out_open = true, err_open = true;
        char buf[65536];
        while ((out_open || err_open) && !stop_) {
            pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
            int n = ::poll(fds, 2, 50);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents) continue;
                ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got < 0) {
                    fail(errno);
                    (i == 0 ? out_open : err_open) = false;
                    continue;
                }
                if (got == 0) {
                    (i == 0 ? out_open : err_open) = false;
                    continue;
                }
                // Past the bound the bytes are read and dropped.
                uint64_t& seen = i == 0 ? out_seen_ : err_seen_;
                const uint64_t room = seen < max_bytes_ ? max_bytes_ - seen : 0;
                const size_t kept = static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(got)));
                seen += static_cast<uint64_t>(got);
                if (seen > max_bytes_) overflowed_ = true;
                if (kept == 0) continue;
                if (i == 0 && on_output_) on_output_(std::string_view(buf, kept));
                std::lock_guard lock(mutex_);
                (i == 0 ? bytes_.out : bytes_.err).append(buf, kept);
            }
        }
        std::lock_guard lock(mutex_);
        done_ = !out_open && !err_open;
        cv_.notify_all();
    }
    void fail(int err) {
        std::lock_guard lock(mutex_);
        if (read_errno_ == 0) read_errno_ = err;
    }

    int out_fd_, err_fd_;
    std::function<void(std::string_view)> on_output_;
    uint64_t max_bytes_;
    uint64_t out_seen_ = 0, err_seen_ = 0;
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int read_errno_ = 0;
    CapturedBytes bytes_;
    std::thread thread_;
};

class PosixChild final : public CapturedChild {
public:
    PosixChild(pid_t pid, int out_fd, int err_fd, int exit_fd,
               std::function<void(std::string_view)> on_output, uint64_t max_stream_bytes)
        : pid_(pid), exit_fd_(exit_fd), reader_(out_fd, err_fd, std::move(on_output), max_stream_bytes) {}
    ~PosixChild() override {
        if (!reaped_) kill_tree();
        ::close(exit_fd_);
    }

    Result<std::optional<uint32_t>> try_wait() override {
        if (reaped_) return std::optional<uint32_t>(exit_code_);
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return sim::os_error(errno);
        if (r == 0) return std::optional<uint32_t>();
        reaped_ = true;
        // A child ended by a signal counts as terminated with exit code 1, as TerminateProcess.
        exit_code_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1u;
        if (WIFEXITED(status)) {
            if (auto full = reported_exit_code(); full && (*full & 0xFF) == exit_code_) exit_code_ = *full;
        }
        return std::optional<uint32_t>(exit_code_);
    }

    bool output_overflowed() const override { return reader_.overflowed(); }

    void kill_tree() override {
        ::kill(-pid_, SIGKILL);
        if (!reaped_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            exit_code_ = 1;
        }
    }

    Result<CapturedBytes> collect_output(std::chrono::milliseconds grace) override {
        if (!reader_.wait_closed(grace)) {
            // Something the child started still holds the pipes: end the group, then read on
            // a little for what is buffered.
            ::kill(-pid_, SIGKILL);
            reader_.wait_closed(kKillDrain);
        }
        return reader_.finish();
    }

private:
    // The full 32-bit code a tool stand-in wrote to the exit descriptor, if it wrote one.
    std::optional<uint32_t> reported_exit_code() {
        char buf[32];
        ssize_t got;
        do {
            got = ::read(exit_fd_, buf, sizeof buf - 1);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return std::nullopt;
        buf[got] = '\0';
        char* end = nullptr;
        const unsigned long long v = std::strtoull(buf, &end, 10);
        if (end == buf || v > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(v);
    }

    pid_t pid_;
    int exit_fd_;
    bool reaped_ = false;
    uint32_t exit_code_ = 0;
    PipeReader reader_;
};

// Writes every byte to the pipe (retrying on interruption), then closes it. A child that ends
// without reading makes the write fail with EPIPE; the signal that comes with it is held back
// on this thread and taken away, so it never ends this process.
void feed_and_close(Fd& pipe, const std::string& bytes) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    size_t done = 0;
    bool broken = false;
    while (done < bytes.size()) {
        ssize_t n = ::write(pipe.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    pipe.reset();
    if (broken) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

Result<std::unique_ptr<CapturedChild>> start_child(std::string_view program,
                                                   const std::vector<std::string>& args,
                                                   const CaptureOptions& options) {
    auto host = sim::resolve(program, sim::FinalLink::Followed, sim::Missing::NotAllowed);
    if (!host) return host.error();
    struct stat st;
    if (::stat(host->host.c_str(), &st) != 0) return sim::os_error(errno);
    if (S_ISDIR(st.st_mode)) return sim::os_error(EACCES);

    Fd out_r, out_w, err_r, err_w, status_r, status_w, in_r, in_w, exit_r, exit_w;
    if (auto s = make_pipe(exit_r, exit_w); !s) return s.error();
    if (::fcntl(exit_r.fd, F_SETFL, O_NONBLOCK) != 0) return sim::os_error(errno);
    if (auto s = make_pipe(out_r, out_w); !s) return s.error();
    if (auto s = make_pipe(err_r, err_w); !s) return s.error();
    if (auto s = make_pipe(status_r, status_w); !s) return s.error();
    if (options.input) {
        if (auto s = make_pipe(in_r, in_w); !s) return s.error();
    } else {
        in_r.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in_r.fd < 0) return sim::os_error(errno);
    }
    const bool lower_priority = options.below_normal_priority;

    std::vector<std::string> argv_store;
    argv_store.emplace_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string path = host->host;
    // Windows exit codes are 32 bits wide, a host process's 8: a tool stand-in writes its full
    // code as decimal text to the descriptor named in VELMORA_SIM_EXIT_FD before it exits.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).starts_with("VELMORA_SIM_EXIT_FD=")) continue;
        env_store.emplace_back(*e);
    }
    env_store.emplace_back("VELMORA_SIM_EXIT_FD=" + std::to_string(kExitFd));
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return sim::os_error(errno);
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (lower_priority) (void)::setpriority(PRIO_PROCESS, 0, 10);
        if (::dup2(in_r.fd, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0 ||
            ::dup2(exit_w.fd, kExitFd) < 0) {
            int e = errno;
            (void)!::write(status_w.fd, &e, sizeof e);
            ::_exit(127);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(status_w.fd, &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
    out_w.reset();
    err_w.reset();
    status_w.reset();
    in_r.reset();
    exit_w.reset();

    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_r.fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return sim::os_error(child_errno);
    }

    auto child = std::make_unique<PosixChild>(pid, out_r.fd, err_r.fd, exit_r.fd, options.on_output,
                                              options.max_stream_bytes);
    out_r.fd = -1;  // owned by the reader now
    err_r.fd = -1;
    exit_r.fd = -1;  // owned by the child object
    if (options.input) feed_and_close(in_w, *options.input);
    return std::unique_ptr<CapturedChild>(std::move(child));
}

}  // namespace

Result<std::unique_ptr<CapturedChild>> start_captured(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      const CaptureOptions& options) {
    return start_child(program, args, options);
}

}  // namespace velmora::platform
