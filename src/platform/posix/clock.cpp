#include "platform/clock.h"

#include <time.h>

namespace velmora::platform {

SystemTimePoint now() {
    return std::chrono::system_clock::now();
}

CalendarTime to_local(SystemTimePoint t) {
    UnixTime u = unix_time_of(t);
    time_t tt = static_cast<time_t>(u.seconds);
    struct tm tm {};
    if (!::localtime_r(&tt, &tm)) return to_utc(t);
    CalendarTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.microsecond = u.microsecond;
    c.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
    return c;
}

}  // namespace velmora::platform
