// The size of the recycle bin.
//
// win32: SHQueryRecycleBinW. posix: the simulated machine keeps a drive's recycle bin as the
// folder "<drive>\$Recycle.Bin"; its size is the sum of the lengths of the files below it
// (links not followed).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// The bytes in the recycle bin of the drive whose root is `root` ("D:\"), or of every drive when
// no root is given. The error text names the failure (an HRESULT as "0x" and eight digits).
Result<uint64_t> query_recycle_bin_size(std::optional<std::string_view> root);

}  // namespace velmora::platform
