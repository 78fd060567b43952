// Wall-clock time in UTC and in the machine's local time zone.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::platform {

struct CalendarTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    int utc_offset_seconds = 0;  // local time minus UTC; 0 for UTC
};

using SystemTimePoint = std::chrono::system_clock::time_point;

SystemTimePoint now();
CalendarTime to_utc(SystemTimePoint t);
CalendarTime to_local(SystemTimePoint t);

// A time point as whole seconds since the Unix epoch and the microseconds past them (0..999999,
// also before 1970).
struct UnixTime {
    int64_t seconds = 0;
    int microsecond = 0;
};
UnixTime unix_time_of(SystemTimePoint t);

// The calendar time of `seconds` since the Unix epoch shifted by `utc_offset_seconds`.
// Pure arithmetic (no allocation, no lock).
CalendarTime calendar_from_unix(int64_t seconds, int microsecond, int utc_offset_seconds);

}  // namespace velmora::platform
