// Running processes on the simulated machine: machine.json's "processes" list.
#include "platform/posix/machine_extras.h"
#include "platform/process_list.h"

namespace velmora::platform {

Result<std::vector<std::string>> running_process_names() {
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    std::vector<std::string> out;
    if (!doc->contains("processes")) return out;
    const Json& list = (*doc)["processes"];
    if (!list.is_array()) return Error("machine.json: \"processes\" is not a list");
    for (const auto& item : list) {
        if (!item.is_string()) return Error("machine.json: \"processes\" holds a name that is not text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace velmora::platform
