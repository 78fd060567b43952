#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/posix/machine_config.h"
#include "platform/posix/sim_machine.h"

extern char** environ;

namespace velmora::platform {
namespace {

constexpr int kErrorAccessDenied = 5;
constexpr int kErrorFileNotFound = 2;

// Starts the program detached (its own session, reparented once the middle process ends), with
// standard input and output on /dev/null so that it never writes into ours. `fd` >= 0 starts
// that open file instead of the path. Waits only until exec has succeeded or failed.
Status spawn_detached(const std::string& host_path, int fd, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.push_back(host_path);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return sim::os_error(errno);
    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return sim::os_error(err);
    }
    if (middle == 0) {
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) {
            if (child < 0) {
                int err = errno;
                (void)!::write(report[1], &err, sizeof err);
            }
            ::_exit(0);
        }
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
        }
        if (fd >= 0) {
            // A script is read by its interpreter through /dev/fd/N: the descriptor stays open.
            ::fcntl(fd, F_SETFD, 0);
            ::fexecve(fd, argv.data(), environ);
        } else {
            ::execve(host_path.c_str(), argv.data(), environ);
        }
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) return sim::os_error(err);
    return ok_status();
}

Status record_launch(std::string_view program, std::string_view parameters, bool elevated) {
    auto root = sim::machine_root();
    if (!root) return root.error();
    std::string line(program);
    line.append("\t")
        .append(parameters)
        .append("\t")
        .append(elevated ? "elevated" : "not_elevated")
        .append("\n");
    int fd = ::open((*root + "/launched.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return sim::os_error(errno);
    ssize_t n = ::write(fd, line.data(), line.size());
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) return sim::os_error(n < 0 ? err : EIO);
    return ok_status();
}

Error windows_error(int code, const char* text) {
    return Error(std::string(text) + " (os error " + std::to_string(code) + ")").set_code(code);
}

// The machine's answer to a start: declined prompt, or whether it runs elevated.
Result<bool> admit_start(bool unelevated) {
    auto config = sim::load_machine_config();
    if (!config) return config.error();
    if (config->shell_launch_declined)
        return windows_error(kErrorCancelled, "The operation was canceled by the user.");
    const bool elevated = config->elevation == sim::Elevation::Elevated;
    if (unelevated && elevated) {
        if (config->unelevated_launch == sim::UnelevatedLaunch::Fails)
            return windows_error(kErrorAccessDenied, "Access is denied.");
        if (config->unelevated_launch == sim::UnelevatedLaunch::ElevationRequired)
            return windows_error(kErrorElevationRequired, "The requested operation requires elevation.");
    }
    return elevated && !unelevated;
}

}  // namespace

Status start_program(std::string_view program, std::string_view parameters, const LaunchOptions& options) {
    auto host = sim::resolve(program, sim::FinalLink::Followed, sim::Missing::NotAllowed);
    if (!host) return windows_error(kErrorFileNotFound, "The system cannot find the file specified.");
    auto elevated = admit_start(options.unelevated);
    if (!elevated) return elevated.error();
    if (Status s = spawn_detached(host->host, -1, split_windows_parameters(parameters)); !s)
        return std::move(s).error();
    return record_launch(program, parameters, *elevated);
}

Status launch_held_file(const HeldFile& file, std::string_view parameters) {
    auto elevated = admit_start(false);
    if (!elevated) return elevated.error();
    auto host = sim::resolve(file.path(), sim::FinalLink::NotFollowed, sim::Missing::NotAllowed);
    const std::string name = host ? host->host : file.path();
    if (Status s = spawn_detached(name, static_cast<int>(file.native_handle()),
                                  split_windows_parameters(parameters));
        !s)
        return std::move(s).error();
    return record_launch(file.path(), parameters, *elevated);
}

}  // namespace velmora::platform
