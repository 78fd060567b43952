// Sizes as Windows' console tools print them ("15.681 GB (39%)", "315.46 MB", "0 bytes"):
// a number followed by a 1024-based unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::utils {

// A number and the bytes of its unit.
struct SizeText {
    double number = 0;
    uint64_t unit_bytes = 1;  // 1 for "b"/"bytes", 1024 for "kb", ... 1024^4 for "tb"
};

// The first number in the line that is followed (after spaces and tabs) by a unit: "tb", "gb",
// "mb", "kb" or else a "b", letters without regard to case. A number is a run of digits, "."
// and ","; a comma before exactly three digits separates thousands ("1,024"), any other comma
// is the decimal point ("1,5"). A number without a unit (a percentage) is passed over.
std::optional<SizeText> find_size_text(std::string_view line);

// The whole text is one size: the number, optional spaces, and a unit ("bytes" as well).
std::optional<SizeText> parse_exact_size(std::string_view text);

// The size in MB (rounded to the nearest, halves up; saturating).
std::optional<uint64_t> parse_size_text(std::string_view line);

// The size in bytes (rounded to the nearest byte, halves up; saturating).
uint64_t size_bytes(const SizeText& size);
std::optional<uint64_t> parse_size_bytes(std::string_view line);

}  // namespace velmora::utils
