// The file manager of the simulated machine: what would be shown is recorded in opened.log.
#include "platform/shell_open.h"

#include <errno.h>

#include <fstream>

#include "platform/posix/sim_machine.h"

namespace velmora::platform {
namespace {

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

// explorer.exe starts whatever the path: it shows what it finds there.
Status explorer_open(std::string_view folder) {
    return record("explore", folder);
}

Status explorer_select(std::string_view path) {
    return record("select", path);
}

}  // namespace velmora::platform
