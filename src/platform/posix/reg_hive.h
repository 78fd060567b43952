// A registry hive of the simulated machine, held in memory, and its file form: the text regedit
// exports ("Windows Registry Editor Version 5.00"), UTF-16LE with a byte-order mark or UTF-8.
//
//   Windows Registry Editor Version 5.00
//
//   ; a comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\App]      parents are implied
//   @="default value"                              "\\" and "\"" are the escapes
//   "Name"="text"                                  REG_SZ, stored as UTF-16LE with its NUL
//   "Count"=dword:0000002a                         REG_DWORD
//   "Blob"=hex:01,02,ff                            REG_BINARY
//   "Path"=hex(2):25,00,41,00,25,00,00,00,\        any type N as raw bytes; a line ending in "\"
//     00,00                                        goes on in the next one
//   "Old"=-                                        removes the value; [-KEY] removes a key
//
// Names are UTF-16 and matched without regard to case; a key keeps its subkeys ordered by
// upper-cased name, the order in which Windows enumerates them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform::sim {

// The upper-cased form of a name, unit by unit, as the registry compares names.
std::u16string registry_upper(std::u16string_view name);

struct HiveValue {
    std::u16string name;  // as written ("" is the default value)
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct HiveKey {
    std::u16string name;  // as written
    std::vector<HiveValue> values;
    std::map<std::u16string, std::unique_ptr<HiveKey>> subkeys;  // by registry_upper(name)

    HiveKey* find_subkey(std::u16string_view name) const;
    HiveKey& subkey_or_add(std::u16string_view name);
    bool remove_subkey(std::u16string_view name);
    const HiveValue* find_value(std::u16string_view name) const;
    void set_value(HiveValue value);
    bool remove_value(std::u16string_view name);
};

// The most levels of keys below a root, and the longest key name (UTF-16 units), as Windows
// allows them.
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxKeyNameLength = 255;

// One hive file's root: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
struct HiveRoot {
    std::u16string long_name;   // u"HKEY_LOCAL_MACHINE"
    std::u16string short_name;  // u"HKLM"
};

struct Hive {
    HiveKey root;
};

// Reads a hive file's bytes. Every key must lie under `root` (its long or short name), at most
// kMaxKeyDepth levels below it, each name at most kMaxKeyNameLength long. A text that cannot be
// understood is an error "<file_name>:<line>: <what>".
Result<Hive> parse_hive(std::string_view bytes, const HiveRoot& root, std::string_view file_name);

// The file form of a hive: UTF-16LE with a byte-order mark, CRLF line ends, every key below the
// root in enumeration order, strings that are clean UTF-16 text as "..." and DWORDs as dword:,
// everything else as hex(N):.
std::string write_hive(const Hive& hive, const HiveRoot& root);

}  // namespace velmora::platform::sim
