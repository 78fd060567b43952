// The registry of the simulated machine: registry/HKLM.reg and registry/HKCU.reg, read again
// whenever the file changes. An open key holds its path, not the key itself, so that a hive read
// afresh between calls is seen by keys opened before.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/posix/machine_config.h"
#include "platform/posix/reg_hive.h"
#include "platform/posix/registry_files.h"
#include "platform/posix/sim_machine.h"
#include "platform/registry.h"
#include "platform/registry_delete.h"
#include "platform/registry_impl.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

using sim::Hive;
using sim::HiveKey;

using sim::bad_db;
using sim::hive_root;

// What identifies one version of a hive file.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

struct CachedHive {
    std::string path;
    FileStamp stamp;
    std::string bytes;
    std::shared_ptr<const Hive> hive;
    std::optional<RegistryError> error;
};

// True when the file changed so lately that another change could still leave its stamp alone.
bool recently_changed(const FileStamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - stamp.mtime.tv_sec < 2 || now.tv_sec - stamp.ctime.tv_sec < 2;
}

std::mutex g_cache_mutex;
CachedHive g_cache[2];

// The hive of `root` as its file now reads.
RegistryResult<std::shared_ptr<const Hive>> load_hive(RegistryRoot root) {
    auto hive_file = sim::hive_path(root);
    if (!hive_file) return hive_file.error();
    const std::string& path = *hive_file;
    FileStamp stamp;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        stamp = FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return bad_db(path + ": " + std::strerror(errno));
    }

    std::lock_guard lock(g_cache_mutex);
    CachedHive& cached = g_cache[root == RegistryRoot::LocalMachine ? 0 : 1];
    const bool same_stamp = cached.path == path && cached.stamp == stamp && (cached.hive || cached.error);
    if (same_stamp && !recently_changed(stamp)) {
        if (cached.error) return *cached.error;
        return cached.hive;
    }
    if (!stamp.exists) {
        cached = CachedHive{path, stamp, {}, std::make_shared<Hive>(), std::nullopt};
        return cached.hive;
    }
    auto read = sim::read_host_file(path, sim::kHiveFileMaxBytes);
    if (!read) {
        cached = CachedHive{
            path, stamp, {}, nullptr, bad_db(path + ": cannot be read: " + read.error().full_text())};
        return *cached.error;
    }
    std::string bytes = std::move(read).value();
    // A file rewritten within the time stamps' granularity keeps its stamp: compare the bytes.
    if (same_stamp && bytes == cached.bytes) {
        if (cached.error) return *cached.error;
        return cached.hive;
    }
    cached = CachedHive{path, stamp, bytes, nullptr, std::nullopt};
    auto parsed = sim::parse_hive(bytes, hive_root(root), path);
    if (!parsed) {
        cached.error = bad_db(parsed.error().full_text());
        return *cached.error;
    }
    cached.hive = std::make_shared<const Hive>(std::move(*parsed));
    return cached.hive;
}

const HiveKey* find_key(const Hive& hive, const std::vector<std::u16string>& parts) {
    const HiveKey* key = &hive.root;
    for (const auto& part : parts) {
        key = key->find_subkey(part);
        if (!key) return nullptr;
    }
    return key;
}

// The key path's parts ("A\\B\\" is A, B); none when a part is empty.
std::optional<std::vector<std::u16string>> key_parts(std::string_view subkey) {
    std::vector<std::u16string> parts;
    const std::u16string path = utf8_to_utf16(subkey);
    for (size_t start = 0; start <= path.size();) {
        size_t bs = path.find(u'\\', start);
        if (bs == std::u16string::npos) bs = path.size();
        parts.push_back(path.substr(start, bs - start));
        start = bs + 1;
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    for (const auto& p : parts)
        if (p.empty()) return std::nullopt;
    return parts;
}

// A key or value name as read: `converted` false (and U+FFFD in place) when it is not valid UTF-16.
RegistrySubkey name_of(const std::u16string& name) {
    RegistrySubkey out;
    if (auto strict = utf16_to_utf8_strict(name)) {
        out.name = std::move(*strict);
    } else {
        out.name = utf16_to_utf8(name);
        out.converted = false;
    }
    return out;
}

class PosixRegistryKey final : public RegistryKeyImpl {
public:
    PosixRegistryKey(RegistryRoot root, std::vector<std::u16string> parts)
        : root_(root), parts_(std::move(parts)) {}

    RegistryResult<RegistrySubkey> enum_subkey(uint32_t index, uint32_t buffer_units) const override {
        auto hive = load_hive(root_);
        if (!hive) return hive.error();
        const HiveKey* key = find_key(**hive, parts_);
        if (!key) return RegistryError{kRegKeyDeleted, 0, "the key was deleted"};
        if (index >= key->subkeys.size()) return RegistryError{kRegNoMoreItems, 0, {}};
        auto it = key->subkeys.begin();
        std::advance(it, index);
        const std::u16string& name = it->second->name;
        if (name.size() + 1 > buffer_units)
            return RegistryError{kRegMoreData, static_cast<uint32_t>(name.size()),
                                 "the name buffer is short"};
        return name_of(name);
    }

    RegistryResult<RegistryValue> query_value(std::string_view name, uint32_t buffer_bytes) const override {
        auto hive = load_hive(root_);
        if (!hive) return hive.error();
        const HiveKey* key = find_key(**hive, parts_);
        if (!key) return RegistryError{kRegKeyDeleted, 0, "the key was deleted"};
        const sim::HiveValue* value = key->find_value(utf8_to_utf16(name));
        if (!value) return RegistryError{kRegFileNotFound, 0, "no value \"" + std::string(name) + "\""};
        if (value->data.size() > buffer_bytes)
            return RegistryError{kRegMoreData, static_cast<uint32_t>(value->data.size()),
                                 "the data buffer is short"};
        return RegistryValue{value->type, value->data};
    }

    RegistryResult<RegistrySubkey> enum_value_name(uint32_t index) const override {
        auto hive = load_hive(root_);
        if (!hive) return hive.error();
        const HiveKey* key = find_key(**hive, parts_);
        if (!key) return RegistryError{kRegKeyDeleted, 0, "the key was deleted"};
        if (index >= key->values.size()) return RegistryError{kRegNoMoreItems, 0, {}};
        return name_of(key->values[index].name);
    }

private:
    RegistryRoot root_;
    std::vector<std::u16string> parts_;
};

}  // namespace

RegistryResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view subkey, RegistryView view) {
    std::vector<std::u16string> parts;
    const std::u16string path = utf8_to_utf16(subkey);
    for (size_t start = 0; start <= path.size();) {
        size_t bs = path.find(u'\\', start);
        if (bs == std::u16string::npos) bs = path.size();
        parts.push_back(path.substr(start, bs - start));
        start = bs + 1;
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // "A\B\" is "A\B"
    for (const auto& p : parts)
        if (p.empty()) return RegistryError{kRegFileNotFound, 0, "no key \"" + std::string(subkey) + "\""};

    if (view == RegistryView::Bits32 && root == RegistryRoot::LocalMachine && !parts.empty() &&
        sim::registry_upper(parts[0]) == u"SOFTWARE" &&
        (parts.size() < 2 || sim::registry_upper(parts[1]) != u"WOW6432NODE"))
        parts.insert(parts.begin() + 1, u"WOW6432Node");

    auto hive = load_hive(root);
    if (!hive) return hive.error();
    if (!find_key(**hive, parts))
        return RegistryError{kRegFileNotFound, 0, "no key \"" + std::string(subkey) + "\""};
    auto denied = sim::is_registry_key_denied(root, parts);
    if (!denied) return denied.error();
    if (*denied)
        return RegistryError{kRegAccessDenied, 0, "access to \"" + std::string(subkey) + "\" is denied"};
    return RegistryKey(std::make_unique<PosixRegistryKey>(root, std::move(parts)));
}

RegistryResult<uint32_t> delete_registry_leaf(RegistryRoot root, std::string_view parent,
                                              std::string_view leaf) {
    auto parts = key_parts(parent);
    if (!parts) return RegistryError{kRegFileNotFound, 0, "no key \"" + std::string(parent) + "\""};
    auto hive = load_hive(root);
    if (!hive) return hive.error();
    if (!find_key(**hive, *parts))
        return RegistryError{kRegFileNotFound, 0, "no key \"" + std::string(parent) + "\""};
    auto denied = sim::is_registry_key_denied(root, *parts);
    if (!denied) return denied.error();
    if (*denied)
        return RegistryError{kRegAccessDenied, 0, "access to \"" + std::string(parent) + "\" is denied"};

    const std::u16string leaf_name = utf8_to_utf16(leaf);
    auto leaf_parts = *parts;
    leaf_parts.push_back(leaf_name);
    const HiveKey* target = find_key(**hive, leaf_parts);
    if (!target) return kRegFileNotFound;
    auto leaf_denied = sim::is_registry_key_denied(root, leaf_parts);
    if (!leaf_denied) return leaf_denied.error();
    if (*leaf_denied || !target->subkeys.empty()) return kRegAccessDenied;

    // The file is read afresh and written back without the key.
    return sim::rewrite_hive_file(root, [&](Hive& fresh) -> uint32_t {
        HiveKey* parent_key = &fresh.root;
        for (const auto& p : *parts) {
            parent_key = parent_key->find_subkey(p);
            if (!parent_key) return kRegFileNotFound;
        }
        return parent_key->remove_subkey(leaf_name) ? 0 : kRegFileNotFound;
    });
}

}  // namespace velmora::platform
