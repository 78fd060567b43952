// Deleting one registry key that has no subkeys.
//
// win32: RegOpenKeyExW on the parent with KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
// RegDeleteKeyW with the leaf name (a key with subkeys answers 5), RegCloseKey.
// posix: the hive file is rewritten without the key; a key with subkeys, and a key listed under
// "registry_denied" in machine.json, answer 5 (kRegAccessDenied); a missing key 2.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry.h"

namespace velmora::platform {

// Opens `parent` under `root` and deletes its subkey `leaf`. The error is the opening's; the
// value is RegDeleteKeyW's code (0 when the key was deleted).
RegistryResult<uint32_t> delete_registry_leaf(RegistryRoot root, std::string_view parent,
                                              std::string_view leaf);

}  // namespace velmora::platform
