#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exclusive_file.h"
#include "platform/posix/fd_files.h"
#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

class PosixNewFile final : public NewFile {
public:
    explicit PosixNewFile(int fd) : fd_(fd) {}
    ~PosixNewFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    Status write(std::string_view bytes) override {
        if (fd_ < 0) return sim::os_error(EBADF);
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return sim::os_error(errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return ok_status();
    }
    Status close() override {
        if (fd_ < 0) return ok_status();
        int fd = fd_;
        fd_ = -1;
        if (::fsync(fd) != 0) {
            int err = errno;
            ::close(fd);
            return sim::os_error(err);
        }
        if (::close(fd) != 0) return sim::os_error(errno);
        return ok_status();
    }

private:
    int fd_;
};

class PosixHeldFile final : public HeldFile {
public:
    PosixHeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixHeldFile() override { ::close(fd_); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return sim::os_error(errno);
        }
    }
    Status rewind() override {
        if (::lseek(fd_, 0, SEEK_SET) < 0) return sim::os_error(errno);
        return ok_status();
    }
    const std::string& path() const override { return path_; }
    intptr_t native_handle() const override { return fd_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace

std::unique_ptr<NewFile> sim::adopt_new_file(int fd) {
    return std::make_unique<PosixNewFile>(fd);
}

std::unique_ptr<HeldFile> sim::adopt_held_file(int fd, std::string path) {
    return std::make_unique<PosixHeldFile>(fd, std::move(path));
}

Result<std::unique_ptr<NewFile>> create_new_file(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::FinalAllowed);
    if (!host) return host.error();
    if (host->final_exists()) return sim::os_error(EEXIST);
    int fd = ::open(host->host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return sim::os_error(errno);
    return sim::adopt_new_file(fd);
}

Result<std::unique_ptr<HeldFile>> hold_file(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::NotAllowed);
    if (!host) return host.error();
    int fd = ::open(host->host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return sim::os_error(errno);
    return sim::adopt_held_file(fd, std::string(path));
}

}  // namespace velmora::platform
