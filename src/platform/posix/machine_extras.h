// machine.json's facts for the clean side of the stand-in (see checked_delete.h,
// process_list.h), and the Win32 error values of the stand-in's clean-side calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::platform::sim {

// machine.json as JSON (an empty object when the file is absent).
Result<Json> read_machine_json();
// Replaces machine.json with `doc`.
Status write_machine_json(const Json& doc);

// The extra attribute bits (readonly 0x1, hidden 0x2, system 0x4) machine.json's
// "file_attributes" gives the entry at this host path, 0 when none (checked_delete_posix.cpp).
uint32_t listed_attribute_bits(const std::string& host_path);

// An error with a Win32 code: "<Windows text> (os error N)", code() = N.
Error win_error(uint32_t code);
// The Win32 code that stands for an errno value of a file call.
uint32_t win_code_of_errno(int err);

}  // namespace velmora::platform::sim
