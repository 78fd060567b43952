#include "platform/posix/machine_json.h"

#include <errno.h>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "platform/posix/sim_machine.h"

namespace velmora::platform::sim {
namespace {

std::string compare_form(std::string_view p) {
    std::string out;
    for (char c : p) out += c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

Result<Json> load_machine_json() {
    auto root = machine_root();
    if (!root) return root.error();
    std::ifstream in(*root + "/machine.json", std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return Json::object();
        return os_error(errno);
    }
    std::stringstream buf;
    buf << in.rdbuf();
    Json doc = Json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return Error("machine.json: not a JSON object").set_code(EINVAL);
    return doc;
}

Status store_machine_json(const Json& doc) {
    auto root = machine_root();
    if (!root) return root.error();
    const std::string path = *root + "/machine.json";
    const std::string temp = path + ".accounts.tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return os_error(errno);
        out << doc.dump(2);
        if (!out) return os_error(EIO);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
}

bool same_windows_path(std::string_view a, std::string_view b) {
    return compare_form(a) == compare_form(b);
}

}  // namespace velmora::platform::sim
