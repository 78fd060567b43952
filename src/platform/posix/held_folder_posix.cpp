// Held folders on the simulated machine (see held_folder.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/held_folder.h"
#include "platform/posix/fd_files.h"
#include "platform/posix/machine_json.h"
#include "platform/posix/sim_machine.h"
#include "platform/unicode.h"
#include "utils/winpath.h"

namespace velmora::platform {
namespace {

using sim::os_error;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Where an open descriptor really is on the host.
std::string real_path_of(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

Error bad_name(std::string_view name) {
    return refused_entry_error("名称无效: " + std::string(name));
}

// The error of a failed open that did not follow a link: the link itself, or a file where a
// folder was asked for, is refused.
Error open_error(int err, const std::string& what) {
    if (err == ELOOP || err == ENOTDIR) return refused_entry_error("是链接或不是文件夹，拒绝使用: " + what);
    return os_error(err);
}

// Records a folder the program made private, as create_private_directory does.
Status record_private(const std::string& windows_path) {
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (!doc->contains("private_folders") || !(*doc)["private_folders"].is_array())
        (*doc)["private_folders"] = Json::array();
    (*doc)["private_folders"].push_back(windows_path);
    return sim::write_machine_json(*doc);
}

Status copy_bytes(int in, int out, uint64_t& copied) {
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_error(errno);
        if (got == 0) return ok_status();
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(out, buf + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error(errno);
            done += n;
        }
        copied += static_cast<uint64_t>(got);
    }
}

class PosixHeldFolder final : public HeldFolder {
public:
    PosixHeldFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixHeldFolder() override { ::close(fd_); }

    const std::string& path() const override { return path_; }

    Result<std::string> final_path() const override {
        const std::string windows = sim::windows_path_of(real_path_of(fd_));
        if (windows.empty()) return os_error(EXDEV);  // no longer on a drive of the machine
        return windows;
    }

    Result<FileIdentity> identity() const override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return os_error(errno);
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                            static_cast<uint32_t>(st.st_nlink)};
    }

    Result<std::vector<DirEntry>> list() const override {
        const int copy = ::openat(fd_, ".", kOpenFolder);
        if (copy < 0) return os_error(errno);
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            const int err = errno;
            ::close(copy);
            return os_error(err);
        }
        const std::string host = real_path_of(fd_);
        std::vector<DirEntry> out;
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(dir);
            if (!e) {
                const int err = errno;
                ::closedir(dir);
                if (err != 0) return os_error(err);
                break;
            }
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed while listing
                const int err = errno;
                ::closedir(dir);
                return os_error(err);
            }
            DirEntry entry;
            entry.name = std::string(name);
            entry.name_converted = is_valid_utf8(name);
            entry.path = utils::winpath::join(path_, entry.name);
            entry.info = sim::entry_info(host + "/" + entry.name, st);
            out.push_back(std::move(entry));
        }
        sim::sort_in_ntfs_order(out);
        return out;
    }

    Result<std::unique_ptr<HeldFolder>> create_folder(std::string_view name,
                                                      FolderAccess access) const override {
        if (!is_single_name(name)) return bad_name(name);
        const std::string n(name);
        if (::mkdirat(fd_, n.c_str(), access == FolderAccess::Private ? 0700 : 0755) != 0)
            return os_error(errno);
        Fd made(::openat(fd_, n.c_str(), kOpenFolder));
        if (made.get() < 0) return open_error(errno, utils::winpath::join(path_, name));
        if (access == FolderAccess::Private) {
            const std::string windows = sim::windows_path_of(real_path_of(made.get()));
            if (windows.empty()) return os_error(EXDEV);
            if (Status recorded = record_private(windows); !recorded) return recorded.error();
        }
        return std::unique_ptr<HeldFolder>(
            new PosixHeldFolder(made.release(), utils::winpath::join(path_, name)));
    }

    Result<std::unique_ptr<HeldFolder>> open_folder(std::string_view name) const override {
        if (!is_single_name(name)) return bad_name(name);
        const std::string n(name);
        Fd opened(::openat(fd_, n.c_str(), kOpenFolder));
        if (opened.get() < 0) return open_error(errno, utils::winpath::join(path_, name));
        return std::unique_ptr<HeldFolder>(
            new PosixHeldFolder(opened.release(), utils::winpath::join(path_, name)));
    }

    Result<std::unique_ptr<NewFile>> create_file(std::string_view name) const override {
        if (!is_single_name(name)) return bad_name(name);
        const std::string n(name);
        const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
        if (fd < 0) return os_error(errno);
        return sim::adopt_new_file(fd);
    }

    Result<uint64_t> copy_file_in(std::string_view name, std::string_view source) const override {
        if (!is_single_name(name)) return bad_name(name);
        auto host = sim::resolve(source, sim::FinalLink::NotFollowed, sim::Missing::NotAllowed);
        if (!host) return host.error();
        Fd in(::open(host->host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (in.get() < 0) {
            if (errno == ELOOP) return refused_entry_error("是链接，拒绝复制: " + std::string(source));
            return os_error(errno);
        }
        struct stat st;
        if (::fstat(in.get(), &st) != 0) return os_error(errno);
        if (!S_ISREG(st.st_mode))
            return refused_entry_error("不是普通文件，拒绝复制: " + std::string(source));
        const std::string n(name);
        Fd out(::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) return os_error(errno);
        uint64_t copied = 0;
        if (Status s = copy_bytes(in.get(), out.get(), copied); !s) return s.error();
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) return os_error(errno);
        return copied;
    }

    Result<std::string> read_file(std::string_view name, uint64_t max_bytes) const override {
        auto fd = open_own(name);
        if (!fd) return fd.error();
        Fd in(*fd);
        struct stat st;
        if (::fstat(in.get(), &st) != 0) return os_error(errno);
        if (static_cast<uint64_t>(st.st_size) > max_bytes)
            return file_too_large_error(static_cast<uint64_t>(st.st_size), max_bytes);
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t got = ::read(in.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return os_error(errno);
            if (got == 0) break;
            out.append(buf, static_cast<size_t>(got));
            if (out.size() > max_bytes) return file_too_large_error(out.size(), max_bytes);
        }
        return out;
    }

    Result<std::unique_ptr<HeldFile>> hold_file(std::string_view name) const override {
        auto fd = open_own(name);
        if (!fd) return fd.error();
        return sim::adopt_held_file(*fd, utils::winpath::join(path_, name));
    }

    Status rename_file(std::string_view name, std::string_view new_name) const override {
        if (!is_single_name(new_name)) return bad_name(new_name);
        auto fd = open_own(name);
        if (!fd) return fd.error();
        Fd checked(*fd);
        const std::string from(name), to(new_name);
        if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) != 0) return os_error(errno);
        return ok_status();
    }

    Status delete_file(std::string_view name) const override {
        auto fd = open_own(name);
        if (!fd) return fd.error();
        Fd checked(*fd);
        struct stat held, now;
        const std::string n(name);
        if (::fstat(checked.get(), &held) != 0) return os_error(errno);
        // The name must still be the file that was opened and checked.
        if (::fstatat(fd_, n.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        if (now.st_dev != held.st_dev || now.st_ino != held.st_ino)
            return refused_entry_error("名称已被替换，拒绝删除: " + utils::winpath::join(path_, name));
        if (::unlinkat(fd_, n.c_str(), 0) != 0) return os_error(errno);
        return ok_status();
    }

    Result<std::unique_ptr<ClaimedFile>> claim_file(std::string_view name, bool create) const override {
        const std::string shown = utils::winpath::join(path_, name);
        auto host = sim::resolve(shown, sim::FinalLink::NotFollowed, sim::Missing::FinalAllowed);
        if (!host) return host.error();
        auto fd = open_own(name, create);
        if (!fd) return fd.error();
        return std::unique_ptr<ClaimedFile>(new PosixClaimedFile(*fd, host->host, shown));
    }

private:
    // The file a library opens by its host path, held by descriptor meanwhile.
    class PosixClaimedFile final : public ClaimedFile {
    public:
        PosixClaimedFile(int fd, std::string host, std::string shown)
            : fd_(fd), host_(std::move(host)), shown_(std::move(shown)) {}
        ~PosixClaimedFile() override { ::close(fd_); }
        Status confirm(void*) const override {
            struct stat held, now;
            if (::fstat(fd_, &held) != 0) return os_error(errno);
            if (::lstat(host_.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != held.st_dev ||
                now.st_ino != held.st_ino)
                return refused_entry_error("名称已被替换，拒绝使用: " + shown_);
            return ok_status();
        }

    private:
        int fd_;
        std::string host_;
        std::string shown_;
    };

    // One of the program's own files inside (made first when missing and `create`): opened
    // without following a link (nor waiting on a pipe), and only a regular file with one name.
    Result<int> open_own(std::string_view name, bool create = false) const {
        if (!is_single_name(name)) return bad_name(name);
        const std::string n(name);
        const std::string shown = utils::winpath::join(path_, name);
        constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        Fd fd(::openat(fd_, n.c_str(), kFlags));
        if (fd.get() < 0 && errno == ENOENT && create) {
            Fd made(::openat(fd_, n.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
            if (made.get() < 0 && errno == EEXIST) made = Fd(::openat(fd_, n.c_str(), kFlags));
            fd = std::move(made);
        }
        if (fd.get() < 0) {
            if (errno == ELOOP) return refused_entry_error("是链接，拒绝使用: " + shown);
            return os_error(errno);
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return os_error(errno);
        if (!S_ISREG(st.st_mode)) return refused_entry_error("不是普通文件，拒绝使用: " + shown);
        if (st.st_nlink != 1) return refused_entry_error("文件有多个名称（硬链接），拒绝使用: " + shown);
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        return fd.release();
    }

    int fd_;
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<HeldFolder>> hold_folder(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::NotAllowed);
    if (!host) return host.error();
    Fd fd(::open(host->host.c_str(), kOpenFolder));
    if (fd.get() < 0) return open_error(errno, std::string(path));
    std::string shown(path);
    while (shown.size() > 3 && utils::winpath::is_separator(shown.back())) shown.pop_back();
    auto held = std::unique_ptr<HeldFolder>(new PosixHeldFolder(fd.release(), shown));
    auto final = held->final_path();
    if (!final) return final.error();
    if (!sits_in_own_place(shown, *final))
        return refused_entry_error("文件夹不在其路径所指的位置，拒绝使用: " + shown);
    return held;
}

}  // namespace velmora::platform
