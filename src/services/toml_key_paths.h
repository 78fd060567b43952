// How deep the keys of a TOML text reach, found before the text is parsed: the parser nests
// one level per component of a dotted key or a table header, so a path thousands of components
// long would exhaust the stack. The scan itself is one pass without recursion.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::services {

// The most components of any key path in the text: dotted keys ("a.b.c = 1", also inside
// inline tables) and table headers ("[a.b]", "[[a.b]]"). Dots inside quoted key parts do not
// separate. Text that is not TOML is measured as far as it can be read; the parser refuses it.
size_t longest_toml_key_path(std::string_view text);

}  // namespace velmora::services
