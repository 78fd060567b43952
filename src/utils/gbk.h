// Decoding of the bytes Windows' console tools print: the Encoding Standard's decode with GBK as
// the fallback encoding. One portable decoder, so both lanes read the same bytes the same way.
#pragma once

#include <string>
#include <string_view>

namespace velmora::utils {

// A leading byte-order mark of UTF-8, UTF-16LE or UTF-16BE selects that encoding and is
// dropped; otherwise the bytes are read as GBK. Malformed sequences become U+FFFD.
std::string decode_console_output(std::string_view bytes);

// GBK (the gb18030 decoder of the Encoding Standard) to UTF-8, malformed sequences as U+FFFD.
std::string decode_gbk(std::string_view bytes);

// UTF-8 with malformed sequences replaced by U+FFFD (maximal subparts, as the Encoding Standard).
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 (little or big endian) to UTF-8; unpaired surrogates and an odd last byte as U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

}  // namespace velmora::utils
