#include "platform/posix/machine_config.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/drives.h"
#include "platform/posix/sim_machine.h"
#include "utils/json.h"

namespace velmora::platform::sim {
namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

Result<uint32_t> parse_type(const std::string& name) {
    static const std::map<std::string, uint32_t> kTypes = {
        {"fixed", kDriveFixed}, {"removable", kDriveRemovable}, {"network", kDriveRemote},
        {"cdrom", kDriveCdRom}, {"ramdisk", kDriveRamDisk},     {"unknown", kDriveUnknown}};
    auto it = kTypes.find(name);
    if (it == kTypes.end()) return Error("unknown drive type \"" + name + "\"");
    return it->second;
}

Error config_error(const std::string& text) {
    return Error("machine.json: " + text).set_code(EINVAL);
}

}  // namespace

Result<MachineConfig> load_machine_config() {
    auto root = machine_root();
    if (!root) return root.error();
    MachineConfig config;
    std::map<char, SimDrive> drives;

    // Drive folders: one-letter names at the root.
    if (DIR* dir = ::opendir(root->c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
            struct stat st;
            if (::stat((*root + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            SimDrive d;
            d.letter = upper(name[0]);
            d.has_folder = true;
            drives[d.letter] = d;
        }
        ::closedir(dir);
    } else {
        return os_error(errno);
    }

    auto text = read_host_file(*root + "/machine.json", kMachineFileMaxBytes);
    if (!text && text.error().code() != ENOENT) return config_error(text.error().full_text());
    if (text) {
        Json j = Json::parse(*text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return config_error("not a JSON object");
        if (j.contains("elevation")) {
            const Json& e = j["elevation"];
            if (e == "elevated")
                config.elevation = Elevation::Elevated;
            else if (e == "not_elevated")
                config.elevation = Elevation::NotElevated;
            else if (e == "query_fails")
                config.elevation = Elevation::QueryFails;
            else
                return config_error("unknown elevation " + e.dump());
        }
        auto choice = [&](const char* key, const char* normal, const char* other, bool& out) -> Status {
            if (!j.contains(key)) return ok_status();
            if (j[key] == normal)
                out = false;
            else if (j[key] == other)
                out = true;
            else
                return config_error(std::string("unknown ") + key + " " + j[key].dump());
            return ok_status();
        };
        if (Status s = choice("network", "offline", "online", config.network_online); !s)
            return std::move(s).error();
        if (Status s = choice("shell_launch", "accepted", "declined", config.shell_launch_declined); !s)
            return std::move(s).error();
        if (j.contains("unelevated_launch")) {
            const Json& u = j["unelevated_launch"];
            if (u == "works")
                config.unelevated_launch = UnelevatedLaunch::Works;
            else if (u == "fails")
                config.unelevated_launch = UnelevatedLaunch::Fails;
            else if (u == "elevation_required")
                config.unelevated_launch = UnelevatedLaunch::ElevationRequired;
            else
                return config_error("unknown unelevated_launch " + u.dump());
        }
        if (j.contains("drives")) {
            if (!j["drives"].is_array()) return config_error("\"drives\" is not a list");
            for (const Json& entry : j["drives"]) {
                if (!entry.is_object() || !entry.contains("letter") || !entry["letter"].is_string() ||
                    entry["letter"].get<std::string>().size() != 1 ||
                    !std::isalpha(static_cast<unsigned char>(entry["letter"].get<std::string>()[0])))
                    return config_error("a drive needs a \"letter\" A to Z");
                const char letter = upper(entry["letter"].get<std::string>()[0]);
                SimDrive& d = drives[letter];
                d.letter = letter;
                try {
                    if (entry.contains("type")) {
                        auto t = parse_type(entry["type"].get<std::string>());
                        if (!t) return config_error(t.error().message());
                        d.type = *t;
                    }
                    if (entry.contains("label")) d.label = entry["label"].get<std::string>();
                    if (entry.contains("fs")) d.file_system = entry["fs"].get<std::string>();
                    if (entry.contains("capacity")) d.capacity = entry["capacity"].get<uint64_t>();
                    if (entry.contains("failing")) d.failing = entry["failing"].get<bool>();
                } catch (const Json::exception& ex) {
                    return config_error(std::string("drive ") + letter + ": " + ex.what());
                }
            }
        }
        if (j.contains("registry_denied")) {
            const Json& denied = j["registry_denied"];
            if (!denied.is_array()) return config_error("\"registry_denied\" is not a list");
            for (const Json& key : denied) {
                if (!key.is_string())
                    return config_error("\"registry_denied\" holds a key that is not a text");
                config.registry_denied.push_back(key.get<std::string>());
            }
        }
    } else if (errno != ENOENT) {
        return os_error(errno);
    }

    for (auto& [letter, d] : drives) config.drives.push_back(d);
    return config;
}

std::optional<SimDrive> find_drive(const MachineConfig& config, char letter) {
    letter = upper(letter);
    for (const auto& d : config.drives)
        if (d.letter == letter) return d;
    return std::nullopt;
}

}  // namespace velmora::platform::sim
