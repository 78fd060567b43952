#include "platform/posix/machine_extras.h"

#include <errno.h>
#include <stdio.h>

#include <fstream>

#include "platform/posix/sim_machine.h"

namespace velmora::platform::sim {

Result<Json> read_machine_json() {
    auto root = machine_root();
    if (!root) return root.error();
    // Read as the machine's configuration is: a FIFO or a huge file is refused, never waited on.
    auto text = read_host_file(*root + "/machine.json", kMachineFileMaxBytes);
    if (!text) {
        if (text.error().code() == ENOENT) return Json::object();
        return Error("machine.json: " + text.error().full_text()).set_code(text.error().code());
    }
    Json doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return Error("machine.json: not a JSON object").set_code(EINVAL);
    return doc;
}

Status write_machine_json(const Json& doc) {
    auto root = machine_root();
    if (!root) return root.error();
    const std::string path = *root + "/machine.json";
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return os_error(errno);
        out << doc.dump(2);
        if (!out) return os_error(EIO);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
}

Error win_error(uint32_t code) {
    const char* text;
    switch (code) {
        case 2: text = "The system cannot find the file specified."; break;
        case 3: text = "The system cannot find the path specified."; break;
        case 5: text = "Access is denied."; break;
        case 32:
            text = "The process cannot access the file because it is being used by another process.";
            break;
        case 33:
            text =
                "The process cannot access the file because another process has locked a portion of the "
                "file.";
            break;
        case 123: text = "The filename, directory name, or volume label syntax is incorrect."; break;
        case 145: text = "The directory is not empty."; break;
        case 206: text = "The filename or extension is too long."; break;
        case 1921: text = "The name of the file cannot be resolved by the system."; break;
        default: text = "A device attached to the system is not functioning."; break;
    }
    return Error(std::string(text) + " (os error " + std::to_string(code) + ")")
        .set_code(static_cast<int>(code));
}

uint32_t win_code_of_errno(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM:
        case EROFS: return 5;
        case EBUSY:
        case ETXTBSY: return 32;
        case EINVAL: return 123;
        case ENOTEMPTY: return 145;
        case ENAMETOOLONG: return 206;
        case ELOOP: return 1921;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

}  // namespace velmora::platform::sim
