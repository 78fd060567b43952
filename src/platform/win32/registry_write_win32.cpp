// Writing the registry through the wide Win32 calls.
#include <windows.h>

#include "platform/registry.h"
#include "platform/registry_impl.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

class Win32WritableKey final : public WritableRegistryKeyImpl {
public:
    explicit Win32WritableKey(HKEY key) : key_(key) {}
    ~Win32WritableKey() override { ::RegCloseKey(key_); }
    Win32WritableKey(const Win32WritableKey&) = delete;
    Win32WritableKey& operator=(const Win32WritableKey&) = delete;

    RegistryResult<void> set_dword(std::string_view name, uint32_t value) const override {
        auto wide_name = win32::utf8_to_wide(name);
        if (!wide_name)
            return RegistryError{ERROR_NO_UNICODE_TRANSLATION, 0, "value name is not valid UTF-8"};
        const DWORD data = value;
        LONG rc = ::RegSetValueExW(key_, wide_name->c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&data), sizeof data);
        if (rc != ERROR_SUCCESS) return RegistryError{static_cast<uint32_t>(rc), 0, "RegSetValueExW"};
        return {};
    }

private:
    HKEY key_;
};

}  // namespace

RegistryResult<WritableRegistryKey> create_registry_key(RegistryRoot root, std::string_view subkey) {
    auto wide = win32::utf8_to_wide(subkey);
    if (!wide) return RegistryError{ERROR_NO_UNICODE_TRANSLATION, 0, "key path is not valid UTF-8"};
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return RegistryError{static_cast<uint32_t>(rc), 0, "RegCreateKeyExW " + std::string(subkey)};
    return WritableRegistryKey(std::make_unique<Win32WritableKey>(key));
}

}  // namespace velmora::platform
