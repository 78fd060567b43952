// Reading the component store's reclaimable space from what "Dism.exe /Online /Cleanup-Image
// /AnalyzeComponentStore" prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::engine {

// The reclaimable bytes worth offering. The figure: "Backups and Disabled Features" plus "Cache
// and Temporary Data", found by their English or Chinese labels, else the 4th and 5th of exactly
// five size lines (the order is the same in every language). Whether it is offered: the
// cleanup-recommended line valued Yes/是 offers it and No/否 gives 0; in a language the decoder
// cannot read, the reclaimable-package count decides (0 gives 0): the first line after the five
// size lines with a single colon and a bare whole number. None when the figure is above 0 and
// neither line can be read. 0 when no figure is found. `text` is the decoded output.
std::optional<uint64_t> parse_dism_reclaimable(std::string_view text);

}  // namespace velmora::engine
