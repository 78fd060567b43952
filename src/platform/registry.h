// The registry, read through open keys the way the Win32 registry calls do: open a key under
// HKLM or HKCU in one of the views, enumerate its subkeys by index into a name buffer of the
// caller's size, query a value into a data buffer of the caller's size. Failures are the Win32
// codes the calls return, so callers branch on them exactly as on Windows.
//
// win32: RegOpenKeyExW (KEY_READ, plus KEY_WOW64_64KEY / KEY_WOW64_32KEY for the views),
// RegEnumKeyExW, RegEnumValueW, RegQueryValueExW, RegCloseKey.
// posix: each root is a hive file of the simulated machine, registry/HKLM.reg and
// registry/HKCU.reg, in the text form regedit exports (see platform/posix/reg_hive.h). A missing
// file is an empty root; a hive that cannot be read or understood fails every call on its root
// with kRegBadDb, naming the file and line. Keys listed under "registry_denied" in machine.json
// (and the keys below them) answer kRegAccessDenied. Key and value names are matched without
// regard to case; subkeys are enumerated in the order of their upper-cased names, as Windows
// keeps them, values in the order the file gives them. The 32-bit view of HKLM\SOFTWARE\X is
// HKLM\SOFTWARE\WOW6432Node\X. The file is read again whenever it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// Which half of HKLM\SOFTWARE a 64-bit process sees: Default is the process's own (64-bit).
enum class RegistryView { Default, Bits64, Bits32 };

// Win32 codes the registry calls answer with.
inline constexpr uint32_t kRegFileNotFound = 2;   // ERROR_FILE_NOT_FOUND: no such key or value
inline constexpr uint32_t kRegAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr uint32_t kRegMoreData = 234;     // ERROR_MORE_DATA: the caller's buffer is short
inline constexpr uint32_t kRegNoMoreItems = 259;  // ERROR_NO_MORE_ITEMS: enumeration ended
inline constexpr uint32_t kRegBadDb = 1009;       // ERROR_BADDB: the hive is damaged
inline constexpr uint32_t kRegKeyDeleted = 1018;  // ERROR_KEY_DELETED: the open key went away

// Value types (REG_*).
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// A failed registry call: its Win32 code, and for kRegMoreData the size the call needs (bytes
// for a value, UTF-16 units without the NUL for a subkey name when the platform tells it, else 0).
struct RegistryError {
    uint32_t code = 0;
    uint32_t size_needed = 0;
    std::string detail;  // what failed, for logs ("<hive file>:<line>: ..." for a damaged hive)
};

template <typename T>
using RegistryResult = Result<T, RegistryError>;

// One subkey name from an enumeration. `converted` is false when the name is not valid UTF-16
// (an unpaired surrogate); `name` then holds it with U+FFFD in place of what could not be read.
struct RegistrySubkey {
    std::string name;
    bool converted = true;
};

// A value as stored: its type and raw bytes (a string's UTF-16LE units with their NUL).
struct RegistryValue {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

class RegistryKeyImpl;

// An open key, closed at scope end.
class RegistryKey {
public:
    RegistryKey();
    explicit RegistryKey(std::unique_ptr<RegistryKeyImpl> impl);
    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    ~RegistryKey();

    // Subkey `index` (0, 1, 2, ...) into a name buffer of `buffer_units` UTF-16 units counting
    // the NUL: kRegNoMoreItems past the last one, kRegMoreData when the name does not fit.
    RegistryResult<RegistrySubkey> enum_subkey(uint32_t index, uint32_t buffer_units) const;

    // The value `name` ("" is the default value) into a buffer of `buffer_bytes` bytes:
    // kRegFileNotFound when missing, kRegMoreData with the size needed when it does not fit.
    RegistryResult<RegistryValue> query_value(std::string_view name, uint32_t buffer_bytes) const;

    // The name of value `index` (0, 1, 2, ...); kRegNoMoreItems past the last one. A name that is
    // not valid UTF-16 comes back with `converted` false, as a subkey's does.
    RegistryResult<RegistrySubkey> enum_value_name(uint32_t index) const;

private:
    std::unique_ptr<RegistryKeyImpl> impl_;
};

class WritableRegistryKeyImpl;

// A key opened for writing, closed at scope end.
class WritableRegistryKey {
public:
    WritableRegistryKey();
    explicit WritableRegistryKey(std::unique_ptr<WritableRegistryKeyImpl> impl);
    WritableRegistryKey(WritableRegistryKey&&) noexcept;
    WritableRegistryKey& operator=(WritableRegistryKey&&) noexcept;
    ~WritableRegistryKey();

    // Sets the value `name` to the REG_DWORD `value` (RegSetValueExW).
    RegistryResult<void> set_dword(std::string_view name, uint32_t value) const;

private:
    std::unique_ptr<WritableRegistryKeyImpl> impl_;
};

// Opens `subkey` for writing, creating it and every missing key above it (RegCreateKeyExW,
// non-volatile, KEY_WRITE | KEY_WOW64_64KEY). posix: the hive file is rewritten; a key listed
// under "registry_denied" (or below one) fails with kRegAccessDenied.
RegistryResult<WritableRegistryKey> create_registry_key(RegistryRoot root, std::string_view subkey);

// A text value (REG_SZ or REG_EXPAND_SZ) read whole, up to its first NUL, as stored: nothing is
// expanded. None when it is missing, of another type or not valid UTF-16.
struct RegistryText {
    std::string text;
    bool expandable = false;  // REG_EXPAND_SZ
};
std::optional<RegistryText> read_registry_text(const RegistryKey& key, std::string_view name);

// Opens `subkey` ("SOFTWARE\Microsoft\...", backslashes; "" is the root itself) for reading.
RegistryResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view subkey,
                                              RegistryView view = RegistryView::Default);

// "HKLM" or "HKCU", for log lines and key paths.
std::string_view registry_root_name(RegistryRoot root);

}  // namespace velmora::platform
