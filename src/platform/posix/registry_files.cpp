#include "platform/posix/registry_files.h"

#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/posix/machine_config.h"
#include "platform/posix/sim_machine.h"
#include "platform/registry_impl.h"
#include "platform/unicode.h"

namespace velmora::platform::sim {

const HiveRoot& hive_root(RegistryRoot root) {
    static const HiveRoot kLocalMachine{u"HKEY_LOCAL_MACHINE", u"HKLM"};
    static const HiveRoot kCurrentUser{u"HKEY_CURRENT_USER", u"HKCU"};
    return root == RegistryRoot::LocalMachine ? kLocalMachine : kCurrentUser;
}

RegistryError bad_db(std::string detail) {
    return RegistryError{kRegBadDb, 0, std::move(detail)};
}

RegistryResult<std::string> hive_path(RegistryRoot root) {
    auto machine = machine_root();
    if (!machine) return bad_db("no simulated machine: " + machine.error().full_text());
    return *machine + "/registry/" + (root == RegistryRoot::LocalMachine ? "HKLM.reg" : "HKCU.reg");
}

RegistryResult<std::optional<std::string>> read_hive_file(const std::string& path) {
    auto read = read_host_file(path, kHiveFileMaxBytes);
    if (read) return std::optional<std::string>(std::move(read).value());
    if (read.error().code() == ENOENT || read.error().code() == ENOTDIR) return std::optional<std::string>();
    return bad_db(path + ": cannot be read: " + read.error().full_text());
}

RegistryResult<uint32_t> rewrite_hive_file(RegistryRoot root, const std::function<uint32_t(Hive&)>& change) {
    static std::mutex rewriting;
    auto path = hive_path(root);
    if (!path) return path.error();
    std::lock_guard lock(rewriting);
    auto bytes = read_hive_file(*path);
    if (!bytes) return bytes.error();
    Hive hive;
    if (*bytes) {
        auto parsed = parse_hive(**bytes, hive_root(root), *path);
        if (!parsed) return bad_db(parsed.error().full_text());
        hive = std::move(*parsed);
    }
    if (const uint32_t refused = change(hive); refused != 0) return refused;
    // A hive whose file form the next read would refuse is not written: the old file stays.
    const std::string text = write_hive(hive, hive_root(root));
    if (text.size() > kHiveFileMaxBytes)
        return bad_db(*path + ": the rewritten hive would be larger than " +
                      std::to_string(kHiveFileMaxBytes) + " bytes");
    const std::string temp = *path + ".writing";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return bad_db(temp + ": cannot be written");
    }
    if (::rename(temp.c_str(), path->c_str()) != 0) {
        const int err = errno;
        ::remove(temp.c_str());
        return bad_db(*path + ": " + std::strerror(err));
    }
    return uint32_t{0};
}

RegistryResult<bool> is_registry_key_denied(RegistryRoot root, const std::vector<std::u16string>& parts) {
    auto config = load_machine_config();
    if (!config) return bad_db(config.error().full_text());
    std::u16string key = hive_root(root).short_name;
    for (const auto& p : parts) key += u"\\" + p;
    key = registry_upper(key);
    for (const auto& entry : config->registry_denied) {
        std::u16string denied = registry_upper(utf8_to_utf16(entry));
        for (auto [long_name, short_name] :
             {std::pair{u"HKEY_LOCAL_MACHINE", u"HKLM"}, std::pair{u"HKEY_CURRENT_USER", u"HKCU"}}) {
            std::u16string_view l = long_name;
            if (denied.starts_with(l) && (denied.size() == l.size() || denied[l.size()] == u'\\'))
                denied.replace(0, l.size(), short_name);
        }
        while (!denied.empty() && denied.back() == u'\\') denied.pop_back();
        if (key == denied || (key.starts_with(denied) && key[denied.size()] == u'\\')) return true;
    }
    return false;
}

}  // namespace velmora::platform::sim
