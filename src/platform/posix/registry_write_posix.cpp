// Writing the registry of the simulated machine: each change reads the hive file, changes it in
// memory and writes the whole file back (a temporary file renamed over it), so readers see the
// old or the new file, never half of one. Writers of this process take turns.
#include "platform/posix/reg_hive.h"
#include "platform/posix/registry_files.h"
#include "platform/registry.h"
#include "platform/registry_impl.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

using sim::Hive;
using sim::HiveKey;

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

class PosixWritableKey final : public WritableRegistryKeyImpl {
public:
    PosixWritableKey(RegistryRoot root, std::vector<std::u16string> parts)
        : root_(root), parts_(std::move(parts)) {}

    RegistryResult<void> set_dword(std::string_view name, uint32_t value) const override {
        auto written = sim::rewrite_hive_file(root_, [&](Hive& hive) -> uint32_t {
            HiveKey* key = &hive.root;
            for (const auto& p : parts_) key = &key->subkey_or_add(p);
            sim::HiveValue v;
            v.name = utf8_to_utf16(name);
            v.type = kRegDword;
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<uint8_t>(value >> (8 * b)));
            key->set_value(std::move(v));
            return 0;
        });
        if (!written) return written.error();
        return {};
    }

private:
    RegistryRoot root_;
    std::vector<std::u16string> parts_;
};

}  // namespace

RegistryResult<WritableRegistryKey> create_registry_key(RegistryRoot root, std::string_view subkey) {
    auto parts = key_parts(subkey);
    auto denied = sim::is_registry_key_denied(root, parts);
    if (!denied) return denied.error();
    if (*denied)
        return RegistryError{kRegAccessDenied, 0, "access to \"" + std::string(subkey) + "\" is denied"};
    auto made = sim::rewrite_hive_file(root, [&](Hive& hive) -> uint32_t {
        HiveKey* key = &hive.root;
        for (const auto& p : parts) key = &key->subkey_or_add(p);
        return 0;
    });
    if (!made) return made.error();
    return WritableRegistryKey(std::make_unique<PosixWritableKey>(root, std::move(parts)));
}

}  // namespace velmora::platform
