// Durations in log lines: two decimals and a unit ("1.50s", "12.34ms", "850.00µs", "12.00ns").
#pragma once

#include <chrono>
#include <string>

namespace velmora::utils {

std::string format_duration(std::chrono::nanoseconds d);

// Whole seconds with two decimals, without a unit ("3.25").
std::string format_seconds(std::chrono::nanoseconds d);

}  // namespace velmora::utils
