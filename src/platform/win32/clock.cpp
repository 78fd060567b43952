#include "platform/clock.h"

#include <windows.h>

namespace velmora::platform {
namespace {

constexpr int64_t kEpochDifference = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

int64_t ticks_of(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

SystemTimePoint now() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    int64_t us = (ticks_of(ft) - kEpochDifference) / 10;
    return SystemTimePoint(
        std::chrono::duration_cast<SystemTimePoint::duration>(std::chrono::microseconds(us)));
}

CalendarTime to_local(SystemTimePoint t) {
    CalendarTime utc = to_utc(t);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(utc.year);
    st.wMonth = static_cast<WORD>(utc.month);
    st.wDay = static_cast<WORD>(utc.day);
    st.wHour = static_cast<WORD>(utc.hour);
    st.wMinute = static_cast<WORD>(utc.minute);
    st.wSecond = static_cast<WORD>(utc.second);
    SYSTEMTIME local{};
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return utc;
    CalendarTime c;
    c.year = local.wYear;
    c.month = local.wMonth;
    c.day = local.wDay;
    c.hour = local.wHour;
    c.minute = local.wMinute;
    c.second = local.wSecond;
    c.microsecond = utc.microsecond;
    // The offset, from the two calendar readings.
    FILETIME fu, fl;
    if (::SystemTimeToFileTime(&st, &fu) && ::SystemTimeToFileTime(&local, &fl))
        c.utc_offset_seconds = static_cast<int>((ticks_of(fl) - ticks_of(fu)) / 10000000);
    return c;
}

}  // namespace velmora::platform
