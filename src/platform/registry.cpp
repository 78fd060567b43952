// The open-key handle shared by both lanes; the calls go to the lane's implementation.
#include "platform/registry.h"

#include "platform/registry_impl.h"
#include "platform/unicode.h"

namespace velmora::platform {
namespace {

constexpr uint32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
constexpr uint32_t kFirstTextBufferBytes = 2048;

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

RegistryResult<RegistrySubkey> RegistryKey::enum_value_name(uint32_t index) const {
    if (!impl_) return closed_key();
    return impl_->enum_value_name(index);
}

std::optional<RegistryText> read_registry_text(const RegistryKey& key, std::string_view name) {
    // A value that grows between the calls is asked for again with its new size.
    uint32_t size = kFirstTextBufferBytes;
    std::optional<RegistryValue> value;
    for (int attempt = 0; attempt < 4 && !value; ++attempt) {
        auto read = key.query_value(name, size);
        if (read) {
            value = std::move(read).value();
        } else if (read.error().code != kRegMoreData || read.error().size_needed <= size) {
            return std::nullopt;
        } else {
            size = read.error().size_needed;
        }
    }
    if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
    std::u16string units;
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    auto text = utf16_to_utf8_strict(units);
    if (!text) return std::nullopt;
    return RegistryText{std::move(*text), value->type == kRegExpandSz};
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
