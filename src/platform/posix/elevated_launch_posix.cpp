#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/elevated_launch.h"
#include "platform/posix/sim_machine.h"

extern char** environ;

namespace velmora::platform {
namespace {

class PosixChild final : public ElevatedChild {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        if (!reaped_) (void)::waitpid(pid_, nullptr, WNOHANG);
    }
    Result<std::optional<uint32_t>> try_exit_code() override {
        if (reaped_) return std::optional<uint32_t>(code_);
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return std::optional<uint32_t>{};
        if (r < 0) return sim::os_error(errno);
        reaped_ = true;
        code_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1u;
        return std::optional<uint32_t>(code_);
    }

private:
    pid_t pid_;
    bool reaped_ = false;
    uint32_t code_ = 0;
};

}  // namespace

Result<std::string> current_executable_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return sim::os_error(errno);
    return std::string(buf, static_cast<size_t>(n));
}

Result<std::unique_ptr<ElevatedChild>> launch_elevated(std::string_view executable,
                                                       std::string_view parameters) {
    std::string exe(executable);
    std::string param(parameters);
    std::vector<char*> argv{exe.data()};
    if (!param.empty()) argv.push_back(param.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child must not write into this process's output streams.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return sim::os_error(rc);
    return std::unique_ptr<ElevatedChild>(std::make_unique<PosixChild>(pid));
}

}  // namespace velmora::platform
