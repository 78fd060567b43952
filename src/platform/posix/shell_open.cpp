// The file manager of the simulated machine: what would be shown is recorded in opened.log.
#include "platform/shell_open.h"

#include <errno.h>

#include <fstream>

#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

constexpr int64_t kShellOk = 42;           // any value above 32
constexpr int64_t kShellFileNotFound = 2;  // SE_ERR_FNF

Status record(std::string_view verb, std::string_view path) {
    auto root = sim::machine_root();
    if (!root) return root.error();
    std::ofstream log(*root + "/opened.log", std::ios::app | std::ios::binary);
    if (!log) return sim::os_error(errno ? errno : EIO);
    log << verb << '\t' << path << '\n';
    log.flush();
    if (!log) return sim::os_error(EIO);
    return ok_status();
}

}  // namespace

Result<int64_t> shell_explore(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::Followed, sim::Missing::NotAllowed);
    if (!host) return kShellFileNotFound;
    if (auto s = record("explore", path); !s) return s.error();
    return kShellOk;
}

Status explorer_select(std::string_view path) {
    // explorer.exe starts whatever the path: it shows the nearest folder that exists.
    return record("select", path);
}

}  // namespace velmora::platform
