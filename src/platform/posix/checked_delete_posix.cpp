// Checked deletion on the simulated machine (see checked_delete.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/checked_delete.h"
#include "platform/posix/machine_extras.h"
#include "platform/posix/sim_machine.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

using sim::find_entry;
using sim::real_path;
using sim::win_code_of_errno;
using sim::win_error;
using sim::windows_path_of;

constexpr uint32_t kCantResolve = kWinCantResolveFilename;
constexpr size_t kMaxComponent = 255;  // UTF-16 units in one name

// A Windows path found on the host, component by component, links left for the host to follow.
struct Lookup {
    std::string drive_folder;
    std::vector<std::string> names;  // host spellings of the components that exist
    size_t total = 0;
    bool complete() const { return names.size() == total; }
    std::string host(size_t count) const {
        std::string out = drive_folder;
        for (size_t i = 0; i < count; ++i) out += "/" + names[i];
        return out;
    }
};

Result<Lookup> lookup(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return win_error(kWinInvalidName);
    auto root = sim::machine_root();
    if (!root) return win_error(kWinPathNotFound);
    auto parsed = sim::parse_windows_path(path);
    if (!parsed) return win_error(parsed.error().code() == EINVAL ? kWinInvalidName : kWinPathNotFound);
    Lookup out;
    out.total = parsed->components.size();
    std::string drive = find_entry(*root, std::string(1, parsed->drive));
    if (drive.empty()) return win_error(kWinPathNotFound);
    out.drive_folder = *root + "/" + drive;
    std::string current = out.drive_folder;
    for (const auto& component : parsed->components) {
        if (utf8_to_utf16(component).size() > kMaxComponent) return win_error(kWinFilenameExcedRange);
        std::string name = find_entry(current, component);
        if (name.empty()) break;
        out.names.push_back(name);
        current += "/" + name;
    }
    return out;
}

// The error of a path found only in part: the entry missing (2) or a folder on the way (3).
Error missing_error(const Lookup& found) {
    return win_error(found.names.size() + 1 == found.total ? kWinFileNotFound : kWinPathNotFound);
}

// The same entry named two ways: a file by its inode (its attributes and its being held open
// belong to the file, whichever name it is reached by), anything else by its folder's real path
// and its own name.
std::string identity_of(const std::string& host) {
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    size_t slash = host.rfind('/');
    std::string folder = real_path(host.substr(0, slash));
    if (folder.empty()) return host;
    return folder + host.substr(slash);
}

// The identities of machine.json's paths under `key` (a list, or an object's keys).
std::vector<std::pair<std::string, Json>> listed_entries(const Json& doc, const char* key) {
    std::vector<std::pair<std::string, Json>> out;
    if (!doc.contains(key)) return out;
    const Json& list = doc[key];
    auto add = [&](const std::string& windows, const Json& value) {
        auto found = lookup(windows);
        if (found && found->complete() && found->total > 0)
            out.emplace_back(identity_of(found->host(found->total)), value);
    };
    if (list.is_array()) {
        for (const auto& item : list)
            if (item.is_string()) add(item.get<std::string>(), Json());
    } else if (list.is_object()) {
        for (auto it = list.begin(); it != list.end(); ++it) add(it.key(), it.value());
    }
    return out;
}

// How long opening the entry for deletion takes (machine.json's "slow_deletes": a file system
// call that hangs), in milliseconds; 0 when it is not listed.
uint64_t listed_delay_ms(const std::string& identity) {
    auto doc = sim::read_machine_json();
    if (!doc) return 0;
    for (const auto& [listed, value] : listed_entries(*doc, "slow_deletes"))
        if (listed == identity && value.is_number_unsigned()) return value.get<uint64_t>();
    return 0;
}

bool listed_in_use(const std::string& identity) {
    auto doc = sim::read_machine_json();
    if (!doc) return false;
    for (const auto& [listed, value] : listed_entries(*doc, "in_use"))
        if (listed == identity) return true;
    return false;
}

uint32_t sidecar_attributes(const std::string& identity) {
    auto doc = sim::read_machine_json();
    if (!doc) return 0;
    uint32_t bits = 0;
    for (const auto& [listed, value] : listed_entries(*doc, "file_attributes")) {
        if (listed != identity || !value.is_array()) continue;
        for (const auto& name : value) {
            if (name == "readonly") bits |= kAttrReadonly;
            if (name == "hidden") bits |= kAttrHidden;
            if (name == "system") bits |= kAttrSystem;
        }
    }
    return bits;
}

// The attributes of an entry from its lstat, with the sidecar's bits.
uint32_t attributes_of(const std::string& host, const struct stat& st) {
    uint32_t raw = 0;
    const bool link = S_ISLNK(st.st_mode);
    bool dir = S_ISDIR(st.st_mode);
    if (link) {
        struct stat target;
        dir = sim::inside_machine(host) && ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        raw |= kAttrReparsePoint;
    } else if ((st.st_mode & S_IWUSR) == 0) {
        raw |= kAttrReadonly;
    }
    raw |= dir ? kAttrDirectory : kAttrArchive;
    raw |= sidecar_attributes(identity_of(host));
    return raw;
}

// Drops machine.json's extra attribute bits of the entry with this identity.
Status drop_sidecar_attributes(const std::string& identity) {
    auto doc = sim::read_machine_json();
    if (!doc || !doc->contains("file_attributes") || !(*doc)["file_attributes"].is_object()) return {};
    Json& sidecar = (*doc)["file_attributes"];
    bool changed = false;
    for (auto it = sidecar.begin(); it != sidecar.end();) {
        auto listed = lookup(it.key());
        if (listed && listed->complete() && identity_of(listed->host(listed->total)) == identity) {
            it = sidecar.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) return sim::write_machine_json(*doc);
    return {};
}

class PosixDeletableEntry final : public DeletableEntry {
public:
    PosixDeletableEntry(int folder_fd, std::string name, const struct stat& st, uint32_t attributes,
                        std::string final_path, std::string identity)
        : folder_fd_(folder_fd),
          name_(std::move(name)),
          st_(st),
          attributes_(attributes),
          final_path_(std::move(final_path)),
          identity_(std::move(identity)) {}
    ~PosixDeletableEntry() override { ::close(folder_fd_); }

    uint32_t attributes() const override { return attributes_; }
    uint64_t size() const override { return S_ISREG(st_.st_mode) ? static_cast<uint64_t>(st_.st_size) : 0; }
    const std::string& final_path() const override { return final_path_; }
    uint32_t link_count() const override {
        return S_ISDIR(st_.st_mode) ? 1 : static_cast<uint32_t>(st_.st_nlink);
    }
    Result<std::vector<std::string>> names() const override { return win_error(kWinNotSupported); }

    Status clear_attributes() override {
        if (S_ISLNK(st_.st_mode)) return win_error(kWinAccessDenied);
        // The entry itself, opened without following anything and checked to be the one held.
        const int fd = ::openat(folder_fd_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return win_error(win_code_of_errno(errno));
        struct stat now;
        const bool same = ::fstat(fd, &now) == 0 && now.st_dev == st_.st_dev && now.st_ino == st_.st_ino;
        Status done;
        if (!same) {
            done = win_error(kWinFileNotFound);
        } else if ((now.st_mode & S_IWUSR) == 0) {
            const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
            if (::chmod(by_fd.c_str(), (now.st_mode & 07777) | S_IWUSR) != 0)
                done = win_error(win_code_of_errno(errno));
        }
        ::close(fd);
        if (!done) return done;
        if (auto dropped = drop_sidecar_attributes(identity_); !dropped) return dropped;
        attributes_ &= ~(kAttrReadonly | kAttrHidden | kAttrSystem);
        return {};
    }

    Status delete_now() override {
        // The name must still be the entry that was opened: a replacement is not ours to delete.
        struct stat now;
        if (::fstatat(folder_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return win_error(win_code_of_errno(errno));
        if (now.st_dev != st_.st_dev || now.st_ino != st_.st_ino) return win_error(kWinFileNotFound);
        if (attributes_ & kAttrReadonly) return win_error(kWinAccessDenied);
        const int flags = S_ISDIR(st_.st_mode) ? AT_REMOVEDIR : 0;
        if (::unlinkat(folder_fd_, name_.c_str(), flags) != 0) return win_error(win_code_of_errno(errno));
        return {};
    }

private:
    int folder_fd_;
    std::string name_;
    struct stat st_;
    uint32_t attributes_;
    std::string final_path_;
    std::string identity_;  // as machine.json's lists are matched
};

}  // namespace

namespace sim {
uint32_t listed_attribute_bits(const std::string& host_path) {
    return sidecar_attributes(identity_of(host_path));
}
}  // namespace sim

Result<uint32_t> entry_attributes(std::string_view path) {
    auto found = lookup(path);
    if (!found) return found.error();
    if (!found->complete()) return missing_error(*found);
    const std::string host = found->host(found->total);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return win_error(win_code_of_errno(errno));
    if (found->total == 0) return kAttrDirectory;
    return attributes_of(host, st);
}

Status set_attributes_normal(std::string_view path) {
    auto found = lookup(path);
    if (!found) return found.error();
    if (!found->complete()) return missing_error(*found);
    const std::string host = found->host(found->total);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return win_error(win_code_of_errno(errno));
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0 &&
        ::chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return win_error(win_code_of_errno(errno));
    return drop_sidecar_attributes(identity_of(host));
}

Result<std::string> resolve_final_path(std::string_view path) {
    auto found = lookup(path);
    if (!found) return found.error();
    if (!found->complete()) return missing_error(*found);
    const std::string host = found->host(found->total);
    if (found->total > 0 && listed_in_use(identity_of(host))) return win_error(kWinSharingViolation);
    char buf[PATH_MAX];
    if (!::realpath(host.c_str(), buf)) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return win_error(kWinFileNotFound);  // a dangling link
        return win_error(err == ELOOP ? kCantResolve : win_code_of_errno(err));
    }
    std::string windows = windows_path_of(buf);
    if (windows.empty()) return win_error(kCantResolve);  // leads out of the machine's drives
    return windows;
}

Result<std::unique_ptr<DeletableEntry>> open_for_delete(std::string_view path) {
    auto found = lookup(path);
    if (!found) return found.error();
    if (!found->complete()) return missing_error(*found);
    if (found->total == 0) return win_error(kWinAccessDenied);  // a drive root
    const std::string folder_host = found->host(found->total - 1);
    const std::string& name = found->names.back();
    int fd = ::open(folder_host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return win_error(errno == ENOENT ? kWinPathNotFound : win_code_of_errno(errno));
    auto fail = [fd](uint32_t code) {
        ::close(fd);
        return win_error(code);
    };
    // Where the open folder really is.
    char buf[PATH_MAX];
    std::string fd_link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(fd_link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return fail(win_code_of_errno(errno));
    const std::string folder_real(buf, static_cast<size_t>(n));
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(win_code_of_errno(errno));
    const std::string entry_real = folder_real + "/" + name;
    const std::string identity = identity_of(entry_real);
    if (const uint64_t delay = listed_delay_ms(identity); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (listed_in_use(identity)) return fail(kWinSharingViolation);
    std::string final_path;
    if (S_ISLNK(st.st_mode)) {
        // A link opened by the stand-in reports where it leads, as Wine does.
        final_path = windows_path_of(real_path(entry_real));
    } else {
        final_path = windows_path_of(entry_real);
    }
    const uint32_t attributes = attributes_of(entry_real, st);
    return std::unique_ptr<DeletableEntry>(
        new PosixDeletableEntry(fd, name, st, attributes, final_path, identity));
}

}  // namespace velmora::platform
