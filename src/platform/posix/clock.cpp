#include "platform/clock.h"

#include <time.h>

namespace velmora::platform {

SystemTimePoint now() {
    return std::chrono::system_clock::now();
}

CalendarTime to_local(SystemTimePoint t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    int64_t secs = us / 1000000;
    int64_t micro = us % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --secs;
    }
    time_t tt = static_cast<time_t>(secs);
    struct tm tm {};
    if (!::localtime_r(&tt, &tm)) return to_utc(t);
    CalendarTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.microsecond = static_cast<int>(micro);
    c.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
    return c;
}

}  // namespace velmora::platform
