#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clean_lock.h"
#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

class PosixCleanLock final : public CleanLock {
public:
    explicit PosixCleanLock(int fd) : fd_(fd) {}
    ~PosixCleanLock() override { ::close(fd_); }  // closing the descriptor ends the lock

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<CleanLock>> try_take_clean_lock() {
    auto root = sim::machine_root();
    if (!root) return root.error();
    const std::string path = *root + "/clean.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return sim::os_error(errno);
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::unique_ptr<CleanLock>();
        return sim::os_error(err);
    }
    return std::unique_ptr<CleanLock>(std::make_unique<PosixCleanLock>(fd));
}

}  // namespace velmora::platform
