// Reading what "vssadmin" prints: the shadow copies of "list shadows" and the storage figures of
// "list shadowstorage", in English and Chinese (and by position in any other language).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::utils {

// The number of shadow copies in a "list shadows" listing: the occurrences of the copy's device
// name ("\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy"), which no language translates.
uint64_t count_shadow_copies(std::string_view listing);

// Reads one figure from one line; none when the line holds none.
using SizeReader = std::function<std::optional<uint64_t>(std::string_view line)>;

struct ShadowStorage {
    std::optional<uint64_t> used;
    std::optional<uint64_t> limit;  // none also when the limit is unbounded
};

// The used and maximum figures of a "list shadowstorage" listing. A line is a used (maximum)
// line by its English or Chinese label, in either of the spellings Windows has used; the first
// such line that `read` gives a figure for sets it. Without any labelled line, the figure is
// taken by position in the C: association: after its two volume lines, the first line with a
// size is the used one and the third the maximum.
ShadowStorage read_shadow_storage(std::string_view listing, const SizeReader& read);

}  // namespace velmora::utils
