// The size of the recycle bin, and emptying one drive's bin.
//
// win32: SHQueryRecycleBinW, SHEmptyRecycleBinW. posix: the simulated machine keeps a drive's recycle bin as the
// folder "<drive>\$Recycle.Bin"; its size is the sum of the lengths of the files below it
// (links not followed);
// emptying it deletes what the folder holds (a link itself, never what it leads to), and a bin
// that holds nothing answers E_UNEXPECTED, as the shell does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// The bytes in the recycle bin of the drive whose root is `root` ("D:\"), or of every drive when
// no root is given. The error text names the failure (an HRESULT as "0x" and eight digits).
Result<uint64_t> query_recycle_bin_size(std::optional<std::string_view> root);

inline constexpr int32_t kHresultUnexpected = static_cast<int32_t>(0x8000FFFFu);  // E_UNEXPECTED

// Empties the recycle bin of the drive whose root is `root` ("D:\") without confirmation,
// progress or sound (flags 7). Returns the HRESULT (0: emptied).
int32_t empty_recycle_bin(std::string_view root);

}  // namespace velmora::platform
