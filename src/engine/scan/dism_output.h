// Reading the component store's reclaimable space from what "Dism.exe /Online /Cleanup-Image
// /AnalyzeComponentStore" prints.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::engine {

// Reclaimable bytes: "Backups and Disabled Features" plus "Cache and Temporary Data", found by
// their English or Chinese labels, else the 4th and 5th of exactly five size lines (the order is
// the same in every language); 0 when the cleanup-recommended line (the one line valued
// Yes/No/是/否) says No, and 0 when neither way finds them. `text` is the decoded output.
uint64_t parse_dism_reclaimable(std::string_view text);

}  // namespace velmora::engine
