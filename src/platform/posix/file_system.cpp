// The file facility on the simulated machine (see sim_machine.h).
#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>

#include "platform/posix/fd_files.h"
#include "platform/posix/machine_extras.h"
#include "platform/posix/machine_json.h"
#include "platform/posix/sim_machine.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

using sim::FinalLink;
using sim::Missing;
using sim::os_error;

// Windows FILE_ATTRIBUTE_* bits.
constexpr uint32_t kAttrReadonly = 0x1;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrReparsePoint = 0x400;

FileTime to_file_time(const struct timespec& ts) {
    return FileTime{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

// Metadata from lstat; a symlink is a reparse point, a folder one when its target is a folder
// inside the machine.
FileInfo info_from_lstat(const std::string& host, const struct stat& st) {
    FileInfo info;
    bool link = S_ISLNK(st.st_mode);
    bool dir = S_ISDIR(st.st_mode);
    if (link) {
        struct stat target;
        dir = sim::inside_machine(host) && ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    info.attributes.is_directory = dir;
    info.attributes.is_reparse_point = link;
    info.attributes.is_readonly = !link && (st.st_mode & S_IWUSR) == 0;
    uint32_t raw = 0;
    if (info.attributes.is_readonly) raw |= kAttrReadonly;
    raw |= dir ? kAttrDirectory : kAttrArchive;
    if (link) raw |= kAttrReparsePoint;
    info.attributes.raw = raw;
    info.size = (dir || link) ? 0 : static_cast<uint64_t>(st.st_size);
    info.modified = to_file_time(st.st_mtim);
    info.accessed = to_file_time(st.st_atim);
    info.created = to_file_time(st.st_ctim);  // the host keeps no creation time
    return info;
}

FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    bool dir = S_ISDIR(st.st_mode);
    info.attributes.is_directory = dir;
    info.attributes.is_readonly = (st.st_mode & S_IWUSR) == 0;
    info.attributes.raw =
        (info.attributes.is_readonly ? kAttrReadonly : 0) | (dir ? kAttrDirectory : kAttrArchive);
    info.size = dir ? 0 : static_cast<uint64_t>(st.st_size);
    info.modified = to_file_time(st.st_mtim);
    info.accessed = to_file_time(st.st_atim);
    info.created = to_file_time(st.st_ctim);
    return info;
}

// The host path of an existing entry, or of a file that may be created (its folder must exist).
Result<std::string> host_of(std::string_view path, FinalLink link, Missing missing) {
    auto r = sim::resolve(path, link, missing);
    if (!r) return r.error();
    if (r->total == 0 && missing != Missing::NotAllowed) return os_error(EISDIR);  // the drive root
    return r->host;
}

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(int fd) : fd_(fd) {}
    ~PosixAppendFile() override { ::close(fd_); }
    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }
    Status flush() override { return {}; }

private:
    int fd_;
};

// The key NTFS sorts a folder's names by: the UTF-16 code units, each upper-cased on its own
// (surrogates as they are), compared as numbers.
std::u16string ntfs_order_key(std::string_view name) {
    std::u16string key = utf8_to_utf16(name);
    for (char16_t& unit : key) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        utf8proc_int32_t upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(unit));
        if (upper > 0 && upper <= 0xFFFF) unit = static_cast<char16_t>(upper);
    }
    return key;
}

class PosixReadOnlyFile final : public ReadOnlyFile {
public:
    explicit PosixReadOnlyFile(int fd) : fd_(fd) {}
    ~PosixReadOnlyFile() override { ::close(fd_); }

    Result<uint64_t> length() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return os_error(errno);
        return static_cast<uint64_t>(st.st_size);
    }

    Result<size_t> read_at(uint64_t offset, void* buffer, size_t size) override {
        auto* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    Result<FileIdentity> identity() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return os_error(errno);
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                            static_cast<uint32_t>(st.st_nlink)};
    }

private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Status create_directories(std::string_view path) {
    auto r = sim::resolve(path, FinalLink::Followed, Missing::AllAllowed);
    if (!r) return r.error();
    std::string current = r->drive_folder;
    for (size_t i = 0; i < r->parts.size(); ++i) {
        current += "/" + r->parts[i];
        if (i < r->existing) continue;
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
    }
    struct stat st;
    if (::stat(current.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(EEXIST);
    return {};
}

Status write_file(std::string_view path, std::string_view bytes) {
    auto host = host_of(path, FinalLink::Followed, Missing::FinalAllowed);
    if (!host) return host.error();
    int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    Status s = write_all(fd, bytes);
    if (::close(fd) != 0 && s.ok()) return os_error(errno);
    return s;
}

Status write_new_file(std::string_view path, std::string_view bytes) {
    auto host = host_of(path, FinalLink::NotFollowed, Missing::FinalAllowed);
    if (!host) return host.error();
    int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    Status s = write_all(fd, bytes);
    if (::close(fd) != 0 && s.ok()) return os_error(errno);
    return s;
}

Result<std::string> read_file(std::string_view path, uint64_t max_bytes) {
    auto host = host_of(path, FinalLink::Followed, Missing::NotAllowed);
    if (!host) return host.error();
    // Non-blocking, so that a FIFO or a device at the path cannot hold the caller; only a
    // regular file is read.
    int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_a_regular_file_error();
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return file_too_large_error(static_cast<uint64_t>(st.st_size), max_bytes);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > max_bytes) {  // it grew while being read
            ::close(fd);
            return file_too_large_error(out.size(), max_bytes);
        }
    }
    ::close(fd);
    return out;
}

Result<std::unique_ptr<AppendFile>> open_append(std::string_view path) {
    auto host = host_of(path, FinalLink::Followed, Missing::FinalAllowed);
    if (!host) return host.error();
    int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

Result<std::unique_ptr<AppendFile>> create_append_new(std::string_view path) {
    auto host = host_of(path, FinalLink::NotFollowed, Missing::FinalAllowed);
    if (!host) return host.error();
    int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

Result<uint32_t> name_count(std::string_view path) {
    auto host = host_of(path, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!host) return host.error();
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return os_error(errno);
    return static_cast<uint32_t>(st.st_nlink);
}

namespace {

// The entries of a folder in NTFS order, at most `max_entries` of them. With `failures`, an entry
// that cannot be read is left out and its error kept, and a failure of readdir ends the listing
// with what was read; without, either fails the listing.
Result<std::vector<DirEntry>> list_entries(std::string_view path, size_t max_entries,
                                           std::vector<Error>* failures) {
    auto r = sim::resolve(path, FinalLink::Followed, Missing::NotAllowed);
    if (!r) return r.error();
    DIR* dir = ::opendir(r->host.c_str());
    if (!dir) return os_error(errno);
    std::string base(path);
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    std::vector<DirEntry> out;
    // The attribute bits machine.json adds, as Windows lists them with the entries, and the
    // entries it says cannot be read.
    auto doc = sim::read_machine_json();
    const bool sidecar = doc && doc->contains("file_attributes");
    std::vector<std::string> unreadable;
    if (doc && doc->contains("unreadable_entries") && (*doc)["unreadable_entries"].is_array()) {
        for (const auto& p : (*doc)["unreadable_entries"])
            if (p.is_string()) unreadable.push_back(p.get<std::string>());
    }
    for (;;) {
        if (out.size() >= max_entries) {
            ::closedir(dir);
            break;
        }
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err != 0 && !failures) return os_error(err);
            if (err != 0) failures->push_back(os_error(err));
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string host = r->host + "/" + std::string(name);
        struct stat st;
        int err = ::lstat(host.c_str(), &st) == 0 ? 0 : errno;
        if (err == ENOENT) continue;  // removed while listing
        for (const auto& listed : unreadable)
            if (err == 0 && sim::same_windows_path(listed, base + std::string(name))) err = EACCES;
        if (err != 0) {
            if (!failures) {
                ::closedir(dir);
                return os_error(err);
            }
            failures->push_back(os_error(err));
            continue;
        }
        DirEntry entry;
        entry.name = std::string(name);
        entry.name_converted = is_valid_utf8(name);
        entry.path = base + entry.name;
        entry.info = info_from_lstat(host, st);
        if (sidecar && !S_ISLNK(st.st_mode)) {
            const uint32_t bits = sim::listed_attribute_bits(host);
            entry.info.attributes.raw |= bits;
            entry.info.attributes.is_readonly = entry.info.attributes.is_readonly || (bits & 0x1);
            entry.info.attributes.is_hidden = bits & 0x2;
            entry.info.attributes.is_system = bits & 0x4;
        }
        out.push_back(std::move(entry));
    }
    // NTFS returns a folder's entries in the order of its name index; the host's order is
    // arbitrary, so the stand-in sorts alike and walks come out the same on every machine.
    sim::sort_in_ntfs_order(out);
    return out;
}

}  // namespace

FileInfo sim::entry_info(const std::string& host, const struct stat& st) {
    return info_from_lstat(host, st);
}

void sim::sort_in_ntfs_order(std::vector<DirEntry>& entries) {
    std::vector<std::pair<std::u16string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(ntfs_order_key(entries[i].name), i);
    std::sort(keys.begin(), keys.end());
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

Result<std::vector<DirEntry>> list_directory(std::string_view path, size_t max_entries) {
    return list_entries(path, max_entries, nullptr);
}

Result<PartialListing> list_directory_partial(std::string_view path) {
    PartialListing out;
    auto entries = list_entries(path, SIZE_MAX, &out.failures);
    if (!entries) return entries.error();
    out.entries = std::move(*entries);
    return out;
}

Result<std::unique_ptr<ReadOnlyFile>> open_read_only(std::string_view path) {
    auto r = sim::resolve(path, FinalLink::Followed, Missing::NotAllowed);
    if (!r) return r.error();
    int fd = ::open(r->host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EACCES : errno;  // a folder is not opened, as on Windows
        ::close(fd);
        return os_error(err);
    }
    return std::unique_ptr<ReadOnlyFile>(new PosixReadOnlyFile(fd));
}

Result<FileInfo> metadata(std::string_view path) {
    auto r = sim::resolve(path, FinalLink::Followed, Missing::NotAllowed);
    if (!r) return r.error();
    struct stat st;
    if (::stat(r->host.c_str(), &st) != 0) return os_error(errno);
    return info_from_stat(st);
}

Result<FileInfo> symlink_metadata(std::string_view path) {
    auto r = sim::resolve(path, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!r) return r.error();
    struct stat st;
    if (::lstat(r->host.c_str(), &st) != 0) return os_error(errno);
    return info_from_lstat(r->host, st);
}

bool exists(std::string_view path) {
    return symlink_metadata(path).ok();
}

bool is_regular_file(std::string_view path) {
    auto host = host_of(path, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!host) return false;
    struct stat st;
    return ::lstat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status remove_file(std::string_view path) {
    auto host = host_of(path, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!host) return host.error();
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EACCES);  // as DeleteFileW on a folder
    if (::unlink(host->c_str()) != 0) return os_error(errno);
    return {};
}

Status remove_directory(std::string_view path) {
    auto r = sim::resolve(path, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!r) return r.error();
    if (r->total == 0) return os_error(EACCES);  // a drive root
    struct stat st;
    if (::lstat(r->host.c_str(), &st) != 0) return os_error(errno);
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder stands for a junction: removing it leaves the target alone.
        struct stat target;
        if (::stat(r->host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return os_error(ENOTDIR);
        if (::unlink(r->host.c_str()) != 0) return os_error(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    if (::rmdir(r->host.c_str()) != 0) return os_error(errno);
    return {};
}

Status rename_replace(std::string_view from, std::string_view to) {
    auto src = host_of(from, FinalLink::NotFollowed, Missing::NotAllowed);
    if (!src) return src.error();
    auto dst = host_of(to, FinalLink::NotFollowed, Missing::FinalAllowed);
    if (!dst) return dst.error();
    struct stat st;
    if (::lstat(dst->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && *dst != *src) return os_error(EACCES);
    if (::rename(src->c_str(), dst->c_str()) != 0) return os_error(errno);
    return {};
}

Status set_modified_time(std::string_view path, FileTime modified) {
    auto r = sim::resolve(path, FinalLink::Followed, Missing::NotAllowed);
    if (!r) return r.error();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified.seconds);
    times[1].tv_nsec = static_cast<long>(modified.nanoseconds);
    if (::utimensat(AT_FDCWD, r->host.c_str(), times, 0) != 0) return os_error(errno);
    return {};
}

FsErrorKind fs_error_kind(const Error& error) {
    switch (error.code()) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV: return FsErrorKind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return FsErrorKind::PermissionDenied;
        case ETXTBSY:
        case EBUSY: return FsErrorKind::InUse;
        case EEXIST: return FsErrorKind::AlreadyExists;
        case ENOTEMPTY: return FsErrorKind::NotEmpty;
        case ENAMETOOLONG: return FsErrorKind::PathTooLong;
        case EINVAL: return FsErrorKind::InvalidName;
        default: return FsErrorKind::Other;
    }
}

}  // namespace velmora::platform
