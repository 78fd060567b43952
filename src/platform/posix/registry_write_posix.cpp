// Writing the registry of the simulated machine: each change reads the hive file, changes it in
// memory and writes the whole file back (a temporary file renamed over it), so readers see the
// old or the new file, never half of one. Writers of this process take turns.
#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/posix/machine_config.h"
#include "platform/posix/reg_hive.h"
#include "platform/posix/sim_machine.h"
#include "platform/registry.h"
#include "platform/registry_impl.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

using sim::Hive;
using sim::HiveKey;
using sim::HiveRoot;

std::mutex g_write_mutex;

const HiveRoot& hive_root(RegistryRoot root) {
    static const HiveRoot kLocalMachine{u"HKEY_LOCAL_MACHINE", u"HKLM"};
    static const HiveRoot kCurrentUser{u"HKEY_CURRENT_USER", u"HKCU"};
    return root == RegistryRoot::LocalMachine ? kLocalMachine : kCurrentUser;
}

RegistryError bad_db(std::string detail) {
    return RegistryError{kRegBadDb, 0, std::move(detail)};
}

RegistryResult<std::string> hive_path(RegistryRoot root) {
    auto machine = sim::machine_root();
    if (!machine) return bad_db("no simulated machine: " + machine.error().full_text());
    return *machine + "/registry/" + (root == RegistryRoot::LocalMachine ? "HKLM.reg" : "HKCU.reg");
}

std::vector<std::u16string> key_parts(std::string_view subkey) {
    std::vector<std::u16string> parts;
    const std::u16string path = utf8_to_utf16(subkey);
    for (size_t start = 0; start <= path.size();) {
        size_t bs = path.find(u'\\', start);
        if (bs == std::u16string::npos) bs = path.size();
        if (bs > start) parts.push_back(path.substr(start, bs - start));
        start = bs + 1;
    }
    return parts;
}

// True when the key lies at or below an entry of machine.json's "registry_denied".
RegistryResult<bool> is_denied(RegistryRoot root, const std::vector<std::u16string>& parts) {
    auto config = sim::load_machine_config();
    if (!config) return bad_db(config.error().full_text());
    std::u16string key = hive_root(root).short_name;
    for (const auto& p : parts) key += u"\\" + p;
    key = sim::registry_upper(key);
    for (const auto& entry : config->registry_denied) {
        std::u16string denied = sim::registry_upper(utf8_to_utf16(entry));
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

// Reads the hive (empty when its file is missing), lets `change` alter it, writes it back.
template <typename Change>
RegistryResult<void> rewrite_hive(RegistryRoot root, Change change) {
    auto path = hive_path(root);
    if (!path) return path.error();
    std::lock_guard lock(g_write_mutex);
    Hive hive;
    std::ifstream in(*path, std::ios::binary);
    if (in) {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = sim::parse_hive(bytes, hive_root(root), *path);
        if (!parsed) return bad_db(parsed.error().full_text());
        hive = std::move(*parsed);
    }
    change(hive);
    const std::string tmp = *path + ".writing";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << sim::write_hive(hive, hive_root(root));
        if (!out) return bad_db(tmp + ": cannot be written");
    }
    if (::rename(tmp.c_str(), path->c_str()) != 0) {
        const int err = errno;
        ::remove(tmp.c_str());
        return bad_db(*path + ": " + std::strerror(err));
    }
    return {};
}

class PosixWritableKey final : public WritableRegistryKeyImpl {
public:
    PosixWritableKey(RegistryRoot root, std::vector<std::u16string> parts)
        : root_(root), parts_(std::move(parts)) {}

    RegistryResult<void> set_dword(std::string_view name, uint32_t value) const override {
        return rewrite_hive(root_, [&](Hive& hive) {
            HiveKey* key = &hive.root;
            for (const auto& p : parts_) key = &key->subkey_or_add(p);
            sim::HiveValue v;
            v.name = utf8_to_utf16(name);
            v.type = kRegDword;
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<uint8_t>(value >> (8 * b)));
            key->set_value(std::move(v));
        });
    }

private:
    RegistryRoot root_;
    std::vector<std::u16string> parts_;
};

}  // namespace

RegistryResult<WritableRegistryKey> create_registry_key(RegistryRoot root, std::string_view subkey) {
    auto parts = key_parts(subkey);
    auto denied = is_denied(root, parts);
    if (!denied) return denied.error();
    if (*denied)
        return RegistryError{kRegAccessDenied, 0, "access to \"" + std::string(subkey) + "\" is denied"};
    auto made = rewrite_hive(root, [&](Hive& hive) {
        HiveKey* key = &hive.root;
        for (const auto& p : parts) key = &key->subkey_or_add(p);
    });
    if (!made) return made.error();
    return WritableRegistryKey(std::make_unique<PosixWritableKey>(root, std::move(parts)));
}

}  // namespace velmora::platform
