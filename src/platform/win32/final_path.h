// Where an open handle really is, in plain form. Only win32 code includes this.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform::win32 {

// "\\?\C:\a" -> "C:\a", "\\?\UNC\srv\share" -> "\\srv\share".
std::string plain_form(std::wstring_view final_path);

// GetFinalPathNameByHandleW (normalized, DOS volume name) in plain form.
Result<std::string> final_path_of(HANDLE handle);

}  // namespace velmora::platform::win32
