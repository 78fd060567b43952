// The registry through the wide Win32 calls.
#include <windows.h>

#include "platform/registry.h"
#include "platform/registry_impl.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

RegistryError reg_error(LONG code, std::string what) {
    return RegistryError{static_cast<uint32_t>(code), 0, std::move(what)};
}

// A key or value name as read: `converted` false (and U+FFFD in place) when it is not valid UTF-16.
RegistrySubkey name_of(const std::wstring& name) {
    RegistrySubkey out;
    if (auto strict = win32::wide_to_utf8(name)) {
        out.name = std::move(*strict);
    } else {
        out.name = win32::wide_to_utf8_lossy(name);
        out.converted = false;
    }
    return out;
}

class Win32RegistryKey final : public RegistryKeyImpl {
public:
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { ::RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    RegistryResult<RegistrySubkey> enum_subkey(uint32_t index, uint32_t buffer_units) const override {
        std::wstring name(buffer_units ? buffer_units : 1, L'\0');
        DWORD units = buffer_units;
        LONG rc = ::RegEnumKeyExW(key_, index, name.data(), &units, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) return reg_error(rc, "RegEnumKeyExW");
        name.resize(units);
        return name_of(name);
    }

    RegistryResult<RegistryValue> query_value(std::string_view name, uint32_t buffer_bytes) const override {
        auto wide_name = win32::utf8_to_wide(name);
        if (!wide_name) return reg_error(ERROR_NO_UNICODE_TRANSLATION, "value name is not valid UTF-8");
        std::vector<uint8_t> data(buffer_bytes ? buffer_bytes : 1);
        DWORD type = 0;
        DWORD size = buffer_bytes;
        LONG rc = ::RegQueryValueExW(key_, wide_name->c_str(), nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) return RegistryError{ERROR_MORE_DATA, size, "the data buffer is short"};
        if (rc != ERROR_SUCCESS) return reg_error(rc, "RegQueryValueExW");
        data.resize(size);
        return RegistryValue{type, std::move(data)};
    }

    RegistryResult<RegistrySubkey> enum_value_name(uint32_t index) const override {
        // A value name holds at most 16,383 characters.
        std::wstring name(16384, L'\0');
        DWORD units = static_cast<DWORD>(name.size());
        LONG rc = ::RegEnumValueW(key_, index, name.data(), &units, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) return reg_error(rc, "RegEnumValueW");
        name.resize(units);
        return name_of(name);
    }

private:
    HKEY key_;
};

}  // namespace

RegistryResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view subkey, RegistryView view) {
    auto wide = win32::utf8_to_wide(subkey);
    if (!wide) return reg_error(ERROR_NO_UNICODE_TRANSLATION, "key path is not valid UTF-8");
    REGSAM access = KEY_READ;
    if (view == RegistryView::Bits64) access |= KEY_WOW64_64KEY;
    if (view == RegistryView::Bits32) access |= KEY_WOW64_32KEY;
    HKEY key = nullptr;
    LONG rc = ::RegOpenKeyExW(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                              wide->c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return reg_error(rc, "RegOpenKeyExW " + std::string(subkey));
    return RegistryKey(std::make_unique<Win32RegistryKey>(key));
}

}  // namespace velmora::platform
