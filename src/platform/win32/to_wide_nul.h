// The UTF-16 form of a text for wide-character Windows calls: the text's code units followed by
// one 0 unit. An embedded NUL is copied like any other character, so the call sees the text cut
// there. Header-only and OS-free, so both lanes can test it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace velmora::platform {

inline std::vector<uint16_t> to_wide_nul(std::string_view text) {
    std::u16string wide = utf8_to_utf16(text);
    std::vector<uint16_t> out(wide.begin(), wide.end());
    out.push_back(0);
    return out;
}

}  // namespace velmora::platform
