#include "platform/posix/sim_machine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "utils/unicode_lower.h"

namespace velmora::platform::sim {
namespace {

bool invalid_name(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*')
            return true;
    }
    return false;
}

}  // namespace

std::string find_entry(const std::string& folder, const std::string& name) {
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return {};
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (utils::equal_ascii_nocase(entry, name)) return std::string(entry);
    }
    return {};
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return {};
    return buf;
}

std::string windows_path_of(const std::string& real) {
    auto root = machine_root();
    if (!root) return {};
    std::string real_root = real_path(*root);
    if (real_root.empty() || real.size() < real_root.size() + 2 || !real.starts_with(real_root) ||
        real[real_root.size()] != '/')
        return {};
    std::string rest = real.substr(real_root.size() + 1);
    size_t slash = rest.find('/');
    std::string drive = rest.substr(0, slash);
    if (drive.size() != 1) return {};
    char letter = drive[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return {};
    std::string out = std::string(1, letter) + ":\\";
    if (slash != std::string::npos) {
        std::string tail = rest.substr(slash + 1);
        for (char& c : tail)
            if (c == '/') c = '\\';
        out += tail;
    }
    return out;
}

Error os_error(int err) {
    char buf[256];
    const char* text = ::strerror_r(err, buf, sizeof buf);  // GNU variant
    return Error(std::string(text) + " (os error " + std::to_string(err) + ")").set_code(err);
}

Result<std::string> read_host_file(const std::string& host_path, uint64_t max_bytes) {
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    Error failure;
    bool failed = false;
    if (::fstat(fd, &st) != 0) {
        failure = os_error(errno);
        failed = true;
    } else if (!S_ISREG(st.st_mode)) {
        failure = Error(host_path + ": not a regular file").set_code(EINVAL);
        failed = true;
    } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        failure = Error(host_path + ": larger than " + std::to_string(max_bytes) + " bytes").set_code(EFBIG);
        failed = true;
    }
    std::string out;
    while (!failed) {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = os_error(errno);
            failed = true;
        } else if (n == 0) {
            break;
        } else if ((out.append(buf, static_cast<size_t>(n))).size() > max_bytes) {
            failure =
                Error(host_path + ": larger than " + std::to_string(max_bytes) + " bytes").set_code(EFBIG);
            failed = true;
        }
    }
    ::close(fd);
    if (failed) return failure;
    return out;
}

Result<std::string> machine_root() {
    const char* root = std::getenv("VELMORA_SIM_ROOT");
    if (!root || !*root) {
        return Error(
                   "the simulated machine is not set: VELMORA_SIM_ROOT names no folder, so there are no "
                   "drives (os error " +
                   std::to_string(ENODEV) + ")")
            .set_code(ENODEV);
    }
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

Result<WindowsPath> parse_windows_path(std::string_view path) {
    if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) path.remove_prefix(4);
    if (path.size() < 2 || path[1] != ':') return os_error(ENOENT);
    char drive = path[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    if (drive < 'A' || drive > 'Z') return os_error(ENOENT);
    std::string_view rest = path.substr(2);
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return os_error(ENOENT);  // "C:a"
    WindowsPath out;
    out.drive = drive;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find_first_of("\\/", pos);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view comp = rest.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (out.components.empty()) return os_error(ENOENT);
            out.components.pop_back();
            continue;
        }
        if (invalid_name(comp)) return os_error(EINVAL);
        out.components.emplace_back(comp);
    }
    return out;
}

bool inside_machine(const std::string& host_path) {
    auto root = machine_root();
    if (!root) return false;
    std::string real_root = real_path(*root);
    std::string real = real_path(host_path);
    if (real_root.empty() || real.empty()) return false;
    if (real == real_root) return true;
    if (real_root == "/") return true;
    return real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
           real[real_root.size()] == '/';
}

Result<HostPath> resolve(std::string_view path, FinalLink final_link, Missing missing) {
    auto root = machine_root();
    if (!root) return root.error();
    auto parsed = parse_windows_path(path);
    if (!parsed) return parsed.error();

    HostPath out;
    out.total = parsed->components.size();
    std::string drive = find_entry(*root, std::string(1, parsed->drive));
    if (drive.empty()) return os_error(ENOENT);
    out.drive_folder = *root + "/" + drive;
    // The drive folder is held to the same rule as the folders below it: a link that leads out
    // of the machine is not a drive of it.
    if (struct stat st; ::lstat(out.drive_folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                        !inside_machine(out.drive_folder))
        return os_error(ENOENT);
    std::string current = out.drive_folder;
    bool missing_run = false;
    for (size_t i = 0; i < parsed->components.size(); ++i) {
        const std::string& comp = parsed->components[i];
        bool last = i + 1 == parsed->components.size();
        std::string name = missing_run ? std::string() : find_entry(current, comp);
        if (name.empty()) {
            bool allowed = missing == Missing::AllAllowed || (missing == Missing::FinalAllowed && last);
            if (!allowed) return os_error(ENOENT);
            missing_run = true;
            name = comp;
        } else {
            ++out.existing;
        }
        std::string next = current + "/" + name;
        if (!missing_run) {
            struct stat st;
            if (::lstat(next.c_str(), &st) == 0) {
                if (S_ISLNK(st.st_mode) && (!last || final_link == FinalLink::Followed)) {
                    if (!inside_machine(next)) return os_error(ENOENT);
                }
                if (!last) {
                    struct stat target;
                    if (::stat(next.c_str(), &target) != 0) return os_error(errno);
                    if (!S_ISDIR(target.st_mode)) return os_error(ENOTDIR);
                }
            }
        }
        out.parts.push_back(name);
        current = std::move(next);
    }
    out.host = current;
    return out;
}

}  // namespace velmora::platform::sim
