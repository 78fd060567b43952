// Deletion of a file or folder at the next start of Windows.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::utils {

// Registers the path for deletion at the next start: "\??\" followed by the path with every
// "/" made "\". The path must be in plain form (utils/plain_path.h; the safety guard admits no
// other) and must exist. Errors (the message is the text to show):
//   "路径格式不安全: {path}"               a path not in plain form (nothing registered)
//   "路径不存在，无法登记重启删除: {path}"  a missing path (Windows not asked)
//   "登记重启删除失败（{code}）: {path}"     Windows refused (code() is its error code)
// Success logs INFO "已登记重启后删除（PendingFileRenameOperations）" with `path`.
Status schedule_delete_on_reboot(std::string_view path);

}  // namespace velmora::utils
