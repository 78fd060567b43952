#include <windows.h>

#include "platform/registry_delete.h"
#include "platform/win32/wide.h"

namespace velmora::platform {

RegistryResult<uint32_t> delete_registry_leaf(RegistryRoot root, std::string_view parent,
                                              std::string_view leaf) {
    auto wide_parent = win32::utf8_to_wide(parent);
    auto wide_leaf = win32::utf8_to_wide(leaf);
    if (!wide_parent || !wide_leaf)
        return RegistryError{ERROR_NO_UNICODE_TRANSLATION, 0, "key path is not valid UTF-8"};
    HKEY key = nullptr;
    const LONG rc =
        ::RegOpenKeyExW(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                        wide_parent->c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return RegistryError{static_cast<uint32_t>(rc), 0, "RegOpenKeyExW " + std::string(parent)};
    const LONG deleted = ::RegDeleteKeyW(key, wide_leaf->c_str());
    ::RegCloseKey(key);
    return static_cast<uint32_t>(deleted);
}

}  // namespace velmora::platform
