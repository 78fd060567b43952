#include "platform/library_path.h"

#include "platform/posix/sim_machine.h"

namespace velmora::platform {

Result<std::string> library_file_path(std::string_view path) {
    auto host = sim::resolve(path, sim::FinalLink::NotFollowed, sim::Missing::FinalAllowed);
    if (!host.ok()) return std::move(host).error();
    return std::move(host->host);
}

}  // namespace velmora::platform
