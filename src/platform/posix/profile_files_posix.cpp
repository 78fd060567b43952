// The profile clean-up's file calls on the simulated machine (see platform/profile_files.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/posix/machine_json.h"
#include "platform/posix/sim_machine.h"
#include "platform/profile_files.h"

namespace velmora::platform {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<bool> is_name_surrogate(std::string_view path) {
    auto info = symlink_metadata(path);
    if (!info) return info.error();
    return info->attributes.is_reparse_point;
}

Status create_private_directory(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::FinalAllowed);
    if (!host) return host.error();
    if (::mkdir(host->host.c_str(), 0700) != 0) return sim::os_error(errno);
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (!doc->contains("private_folders") || !(*doc)["private_folders"].is_array())
        (*doc)["private_folders"] = Json::array();
    (*doc)["private_folders"].push_back(std::string(path));
    return sim::write_machine_json(*doc);
}

Result<bool> is_file_held(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::NotAllowed);
    if (!host) return host.error();
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (doc->contains("in_use") && (*doc)["in_use"].is_array()) {
        for (const auto& p : (*doc)["in_use"])
            if (p.is_string() && sim::same_windows_path(p.get<std::string>(), path)) return true;
    }
    Fd probe;
    probe.fd = ::open(host->host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (probe.fd < 0) return sim::os_error(errno);
    return false;
}

Result<FileIdentity> path_identity(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::Followed, sim::Missing::NotAllowed);
    if (!host) return host.error();
    struct stat st;
    if (::stat(host->host.c_str(), &st) != 0) return sim::os_error(errno);
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint32_t>(st.st_nlink)};
}

}  // namespace velmora::platform
