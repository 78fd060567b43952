#include "support/registry_fixture.h"

#include "platform/unicode.h"

namespace velmora::testing {

std::string reg_quote(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string reg_file_bytes(std::string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : platform::utf8_to_utf16(text)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace velmora::testing
