// Reading the Uninstall keys.
#include <algorithm>

#include "commands/apps.h"
#include "platform/environment.h"
#include "platform/unicode.h"
#include "utils/unicode_text.h"

namespace velmora::commands {

using utils::trim_unicode;
namespace {

constexpr uint32_t kFirstBufferBytes = 2048;

// The value read whole: a short buffer is asked again with the size the call names.
std::optional<platform::RegistryValue> query_whole(const platform::RegistryKey& key, std::string_view name) {
    uint32_t size = kFirstBufferBytes;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto value = key.query_value(name, size);
        if (value) return std::move(value).value();
        if (value.error().code != platform::kRegMoreData || value.error().size_needed <= size)
            return std::nullopt;
        size = value.error().size_needed;  // the value may grow between the calls: ask again
    }
    return std::nullopt;
}

}  // namespace

const std::vector<AppSource>& app_sources() {
    static const std::vector<AppSource> sources = {
        {"HKLM64", platform::RegistryRoot::LocalMachine,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {"HKLM32", platform::RegistryRoot::LocalMachine,
         "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {"HKCU", platform::RegistryRoot::CurrentUser,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    return sources;
}

std::optional<std::string> read_registry_string(const platform::RegistryKey& key, std::string_view name) {
    auto value = query_whole(key, name);
    if (!value || (value->type != platform::kRegSz && value->type != platform::kRegExpandSz))
        return std::nullopt;
    std::u16string units;
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    auto text = platform::utf16_to_utf8_strict(units);
    if (!text) return std::nullopt;
    if (value->type == platform::kRegExpandSz && text->find('%') != std::string::npos) {
        uint32_t buffer = static_cast<uint32_t>(units.size()) + 1;
        for (int attempt = 0; attempt < 4; ++attempt) {
            auto expanded = platform::expand_environment_strings(*text, buffer);
            if (expanded.fits(buffer)) return expanded.text;
            if (expanded.units_needed <= buffer) break;  // failed: the text stays as stored
            buffer = expanded.units_needed;
        }
    }
    return text;
}

std::optional<uint32_t> read_registry_dword(const platform::RegistryKey& key, std::string_view name) {
    auto value = key.query_value(name, 4);
    if (!value || value->type != platform::kRegDword || value->data.size() != 4) return std::nullopt;
    const auto& d = value->data;
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
           (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
}

std::optional<UninstallEntry> read_uninstall_entry(platform::RegistryRoot root, std::string_view subkey) {
    auto key = platform::open_registry_key(root, subkey);
    if (!key) return std::nullopt;
    auto text = [&](const char* name) { return read_registry_string(*key, name).value_or(std::string()); };
    auto name = read_registry_string(*key, "DisplayName");
    const auto system_component = read_registry_dword(*key, "SystemComponent");
    const auto size_kib = read_registry_dword(*key, "EstimatedSize");
    if (system_component == 1u) return std::nullopt;
    if (!name || trim_unicode(*name).empty()) return std::nullopt;
    UninstallEntry entry;
    entry.name = *name;
    entry.publisher = text("Publisher");
    entry.version = text("DisplayVersion");
    entry.install_date = text("InstallDate");
    entry.install_location = text("InstallLocation");
    entry.display_icon = text("DisplayIcon");
    entry.uninstall_string = read_registry_string(*key, "UninstallString");
    entry.size_bytes = size_kib ? static_cast<uint64_t>(*size_kib) * 1024 : 0;
    return entry;
}

}  // namespace velmora::commands
