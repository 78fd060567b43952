#include "utils/duration_text.h"

#include <cstdio>

namespace velmora::utils {
namespace {
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
    const double ns = static_cast<double>(d.count());
    if (d >= std::chrono::seconds(1)) return fixed2(ns / 1e9) + "s";
    if (d >= std::chrono::milliseconds(1)) return fixed2(ns / 1e6) + "ms";
    if (d >= std::chrono::microseconds(1)) return fixed2(ns / 1e3) + "µs";
    return fixed2(ns) + "ns";
}

std::string format_seconds(std::chrono::nanoseconds d) {
    return fixed2(static_cast<double>(d.count()) / 1e9);
}

}  // namespace velmora::utils
