#include "platform/clock.h"

namespace velmora::platform {

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm). Pure arithmetic, so it is
// also safe inside a fault handler.
CalendarTime calendar_from_unix(int64_t seconds, int microsecond, int utc_offset_seconds) {
    int64_t local = seconds + utc_offset_seconds;
    int64_t days = local / 86400;
    int64_t rem = local % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    CalendarTime t;
    t.year = static_cast<int>(m <= 2 ? y + 1 : y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    t.microsecond = microsecond;
    t.utc_offset_seconds = utc_offset_seconds;
    return t;
}

UnixTime unix_time_of(SystemTimePoint t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    int64_t secs = us / 1000000;
    int64_t micro = us % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --secs;
    }
    return {secs, static_cast<int>(micro)};
}

CalendarTime to_utc(SystemTimePoint t) {
    UnixTime u = unix_time_of(t);
    return calendar_from_unix(u.seconds, u.microsecond, 0);
}

}  // namespace velmora::platform
