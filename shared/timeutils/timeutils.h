// Calendar helpers: dates and times of day to seconds since 1970-01-01 00:00:00 and back.
//
// The calendar is the one of 1970 to 2099, where every year divisible by 4 is a leap year; the
// board has no clock that could show a date outside it. Seconds are unsigned 32-bit, which
// reaches to 2106, beyond the calendar's end.
#pragma once

#include <cstdint>

// One moment of the calendar. tm_wday counts from Monday (0); tm_yday from 1.
struct timeutils_struct_time_t {
    uint16_t tm_year;
    uint8_t tm_mon;  // 1..12
    uint8_t tm_mday; // 1..31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;  // 0 = Monday
    uint16_t tm_yday; // 1..366
};

// The first and last year the calendar is right for.
constexpr unsigned TIMEUTILS_FIRST_YEAR = 1970;
constexpr unsigned TIMEUTILS_LAST_YEAR = 2099;

bool timeutils_is_leap_year(unsigned year);
// The number of days of `month` (1..12) in `year`.
unsigned timeutils_days_in_month(unsigned year, unsigned month);
// The day of the year (1..366) of a date.
unsigned timeutils_year_day(unsigned year, unsigned month, unsigned mday);
// Seconds since 1970 of a date and time (all fields in their ranges), in 32-bit arithmetic.
uint32_t timeutils_seconds_since_1970(unsigned year, unsigned month, unsigned mday, unsigned hour,
                                      unsigned minute, unsigned second);
// The calendar moment `seconds` after 1970-01-01 00:00:00.
void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm);
// Normalises fields that may be out of their ranges (negative seconds borrow from the minutes,
// 13 months are a year and a month, day 0 is the last day of the month before, ...) into
// *year .. *second. The fields are updated in place so that the caller can check the year.
void timeutils_normalise(int64_t *year, int64_t *month, int64_t *mday, int64_t *hours, int64_t *minutes,
                         int64_t *seconds);
// Seconds since 1970 of fields that may be out of their ranges: timeutils_normalise, then
// timeutils_seconds_since_1970.
uint32_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hours, int64_t minutes,
                               int64_t seconds);
