// UTF-8 <-> UTF-16 for Windows calls (platform/unicode.h's conversions on wchar_t strings), and
// the Win32 error text. Only win32 code includes this.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform::win32 {

// UTF-8 to UTF-16. Ill-formed UTF-8 is an error (ERROR_NO_UNICODE_TRANSLATION).
Result<std::wstring> utf8_to_wide(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate is an error (ERROR_NO_UNICODE_TRANSLATION).
Result<std::string> wide_to_utf8(std::wstring_view text);

// UTF-16 to UTF-8 with U+FFFD in place of unpaired surrogates.
std::string wide_to_utf8_lossy(std::wstring_view text);

// The error of a Win32 code: "<system message> (os error N)", code() = N.
Error win_error(unsigned long code);
// The error of GetLastError().
Error last_error();

// A path for the wide file API: separators made backslashes, "." and ".." resolved, and the
// "\\?\" prefix added, so that long paths work. An empty, relative or drive-less rooted path
// ("\Temp") and a ".." above the root are ERROR_PATH_NOT_FOUND. UNC ("\\server\share\...") and
// prefixed paths ("\\?\...", "\\.\...") are passed on.
Result<std::wstring> file_api_path(std::string_view path);

}  // namespace velmora::platform::win32
