// Deletion at restart on the simulated machine: the PendingFileRenameOperations strings as a
// JSON list in registry/PendingFileRenameOperations.json (see restart_delete.h).
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/checked_delete.h"
#include "platform/posix/machine_config.h"
#include "platform/posix/machine_extras.h"
#include "platform/posix/sim_machine.h"
#include "platform/restart_delete.h"
#include "utils/json.h"

namespace velmora::platform {
namespace {

Result<std::string> value_file() {
    auto root = sim::machine_root();
    if (!root) return root.error();
    return *root + "/registry/PendingFileRenameOperations.json";
}

}  // namespace

Result<std::vector<std::string>> pending_restart_operations() {
    auto file = value_file();
    if (!file) return file.error();
    auto text = sim::read_host_file(*file, sim::kMachineFileMaxBytes);
    if (!text) {
        if (text.error().code() == ENOENT) return std::vector<std::string>{};
        return Error("PendingFileRenameOperations.json: " + text.error().full_text())
            .set_code(text.error().code());
    }
    Json doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return Error("PendingFileRenameOperations.json: not a list of strings").set_code(EINVAL);
    std::vector<std::string> out;
    for (const auto& item : doc) {
        if (!item.is_string())
            return Error("PendingFileRenameOperations.json: not a list of strings").set_code(EINVAL);
        out.push_back(item.get<std::string>());
    }
    return out;
}

Status register_delete_at_restart(std::string_view native_path) {
    auto config = sim::load_machine_config();
    if (!config || config->elevation != sim::Elevation::Elevated) return sim::win_error(kWinAccessDenied);
    auto current = pending_restart_operations();
    if (!current) return current.error();
    auto file = value_file();
    if (!file) return file.error();
    Json doc = Json::array();
    for (const auto& s : *current) doc.push_back(s);
    doc.push_back(std::string(native_path));
    doc.push_back("");
    std::string folder = file->substr(0, file->rfind('/'));
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return sim::os_error(errno);
    const std::string temp = *file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return sim::os_error(errno);
        out << doc.dump(2);
        if (!out) return sim::os_error(EIO);
    }
    if (::rename(temp.c_str(), file->c_str()) != 0) return sim::os_error(errno);
    return {};
}

}  // namespace velmora::platform
