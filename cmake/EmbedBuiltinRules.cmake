# cmake -DINPUT=<yaml> -DOUTPUT=<cpp> -P EmbedBuiltinRules.cmake
# Writes a C++ file that defines velmora::engine::builtin_rules_text() over the file's bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"// Generated from rules/builtin_rules.yaml by cmake/EmbedBuiltinRules.cmake. Do not edit.
#include \"engine/rules/builtin_rules.h\"

namespace velmora::engine {
namespace {
constexpr unsigned char kBytes[${byte_count} + 1] = {${bytes}0x00};
}  // namespace

std::string_view builtin_rules_text() {
    return std::string_view(reinterpret_cast<const char*>(kBytes), ${byte_count});
}

}  // namespace velmora::engine
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
