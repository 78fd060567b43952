// The simulated machine's registry hive files (registry/HKLM.reg, registry/HKCU.reg) and its
// "registry_denied" list: what the registry's reader and writer share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/reg_hive.h"
#include "platform/registry.h"

namespace velmora::platform::sim {

// A hive file of the simulated machine; a larger one is not a hive of ours.
inline constexpr uint64_t kHiveFileMaxBytes = 64 * 1024 * 1024;

// HKEY_LOCAL_MACHINE / HKLM, HKEY_CURRENT_USER / HKCU.
const HiveRoot& hive_root(RegistryRoot root);

// The damaged-registry error (1009) with its detail.
RegistryError bad_db(std::string detail);

// The host path of the root's hive file.
RegistryResult<std::string> hive_path(RegistryRoot root);

// Reads the root's hive file as it is now: its bytes, none when the file is missing.
RegistryResult<std::optional<std::string>> read_hive_file(const std::string& path);

// Rewrites the root's hive file, one rewrite at a time in the process: reads it afresh (an empty
// hive when the file is missing), lets `change` alter it and writes it back through a temporary
// file renamed over it. `change` answers 0 to have it written, or a Win32 code to leave the file
// as it was and answer that code.
RegistryResult<uint32_t> rewrite_hive_file(RegistryRoot root, const std::function<uint32_t(Hive&)>& change);

// True when the key lies at or below an entry of machine.json's "registry_denied".
RegistryResult<bool> is_registry_key_denied(RegistryRoot root, const std::vector<std::u16string>& parts);

}  // namespace velmora::platform::sim
