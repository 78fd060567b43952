// The open-key handle shared by both lanes; the calls go to the lane's implementation.
#include "platform/registry.h"

#include "platform/registry_impl.h"

namespace velmora::platform {
namespace {

constexpr uint32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

RegistryError closed_key() {
    return RegistryError{kInvalidHandle, 0, "the registry key is not open"};
}

}  // namespace

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<RegistryKeyImpl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

RegistryResult<RegistrySubkey> RegistryKey::enum_subkey(uint32_t index, uint32_t buffer_units) const {
    if (!impl_) return closed_key();
    return impl_->enum_subkey(index, buffer_units);
}

RegistryResult<RegistryValue> RegistryKey::query_value(std::string_view name, uint32_t buffer_bytes) const {
    if (!impl_) return closed_key();
    return impl_->query_value(name, buffer_bytes);
}

WritableRegistryKey::WritableRegistryKey() = default;
WritableRegistryKey::WritableRegistryKey(std::unique_ptr<WritableRegistryKeyImpl> impl)
    : impl_(std::move(impl)) {}
WritableRegistryKey::WritableRegistryKey(WritableRegistryKey&&) noexcept = default;
WritableRegistryKey& WritableRegistryKey::operator=(WritableRegistryKey&&) noexcept = default;
WritableRegistryKey::~WritableRegistryKey() = default;

RegistryResult<void> WritableRegistryKey::set_dword(std::string_view name, uint32_t value) const {
    if (!impl_) return closed_key();
    return impl_->set_dword(name, value);
}

std::string_view registry_root_name(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU";
}

}  // namespace velmora::platform
