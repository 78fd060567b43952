// What each lane implements behind RegistryKey (platform code only).
#pragma once

#include "platform/registry.h"

namespace velmora::platform {

class RegistryKeyImpl {
public:
    virtual ~RegistryKeyImpl() = default;
    virtual RegistryResult<RegistrySubkey> enum_subkey(uint32_t index, uint32_t buffer_units) const = 0;
    virtual RegistryResult<RegistryValue> query_value(std::string_view name, uint32_t buffer_bytes) const = 0;
    virtual RegistryResult<RegistrySubkey> enum_value_name(uint32_t index) const = 0;
};

class WritableRegistryKeyImpl {
public:
    virtual ~WritableRegistryKeyImpl() = default;
    virtual RegistryResult<void> set_dword(std::string_view name, uint32_t value) const = 0;
};

}  // namespace velmora::platform
