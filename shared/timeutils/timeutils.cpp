// Calendar arithmetic for 1970 to 2099 (every fourth year is a leap year).
//
// Seconds become a date by counting days from 1968-03-01: starting the year in March puts the
// leap day at the end of the year, so four-year cycles of 1461 days and a table of month lengths
// from March to February do all the work.
#include "shared/timeutils/timeutils.h"

namespace {

// Days before the first of each month in a common year; entry 12 is the length of the year.
constexpr uint16_t days_since_jan1[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Month lengths from March to February (of a leap year: February is last, so it never matters).
constexpr uint8_t march_month_days[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

constexpr uint32_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPerCycle = 4 * 365 + 1;
// 1970-01-01 was a Thursday; Monday is 0.
constexpr uint32_t kWeekdayOf1970 = 3;
// Days from 1968-03-01 (the start of the four-year cycle 1970 lies in) to 1970-01-01.
constexpr uint32_t kDaysFrom1968March = 671;
// Year × 365 + leap days + day of year − this = days since 1970.
constexpr uint32_t kDayNumberOf1970 = 719051;

// Floor division and the matching remainder (in 0 .. d - 1) for a positive divisor.
int64_t floor_div(int64_t n, int64_t d) {
    int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

void carry(int64_t *low, int64_t *high, int64_t base) {
    int64_t q = floor_div(*low, base);
    *high += q;
    *low -= q * base;
}

} // namespace

bool timeutils_is_leap_year(unsigned year) {
    return year % 4 == 0;
}

unsigned timeutils_days_in_month(unsigned year, unsigned month) {
    unsigned days = days_since_jan1[month] - days_since_jan1[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        days += 1;
    }
    return days;
}

unsigned timeutils_year_day(unsigned year, unsigned month, unsigned mday) {
    unsigned yday = mday + days_since_jan1[month - 1];
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday += 1;
    }
    return yday;
}

uint32_t timeutils_seconds_since_1970(unsigned year, unsigned month, unsigned mday, unsigned hour,
                                      unsigned minute, unsigned second) {
    const uint32_t days = static_cast<uint32_t>(year) * 365 + ((static_cast<int32_t>(year) - 1969) >> 2) +
                          timeutils_year_day(year, month, mday) - kDayNumberOf1970;
    return days * kSecondsPerDay + hour * 3600u + minute * 60u + second;
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm) {
    const uint32_t days = seconds / kSecondsPerDay;
    const uint32_t in_day = seconds % kSecondsPerDay;
    tm->tm_wday = static_cast<uint8_t>((days + kWeekdayOf1970) % 7);
    tm->tm_hour = static_cast<uint8_t>(in_day / 3600);
    tm->tm_min = static_cast<uint8_t>(in_day / 60 % 60);
    tm->tm_sec = static_cast<uint8_t>(in_day % 60);

    const uint32_t a = days + kDaysFrom1968March;
    const uint32_t cycle = a / static_cast<uint32_t>(kDaysPerCycle);
    uint32_t year_in_cycle = (a % static_cast<uint32_t>(kDaysPerCycle)) / 365;
    if (year_in_cycle > 3) {
        year_in_cycle = 3; // the leap day ending the cycle
    }
    uint32_t year = 1968 + 4 * cycle + year_in_cycle;
    uint32_t day = a % static_cast<uint32_t>(kDaysPerCycle) - 365 * year_in_cycle;
    unsigned month_index = 0; // 0 = March
    while (day >= march_month_days[month_index]) {
        day -= march_month_days[month_index];
        ++month_index;
    }
    unsigned month = month_index + 3;
    if (month > 12) {
        month -= 12; // January and February belong to the next year
        ++year;
    }
    tm->tm_year = static_cast<uint16_t>(year);
    tm->tm_mon = static_cast<uint8_t>(month);
    tm->tm_mday = static_cast<uint8_t>(day + 1);
    tm->tm_yday = static_cast<uint16_t>(timeutils_year_day(year, month, day + 1));
}

void timeutils_normalise(int64_t *year, int64_t *month, int64_t *mday, int64_t *hours, int64_t *minutes,
                         int64_t *seconds) {
    carry(seconds, minutes, 60);
    carry(minutes, hours, 60);
    carry(hours, mday, 24);
    int64_t month_from_0 = *month - 1;
    carry(&month_from_0, year, 12);
    *month = month_from_0 + 1;
    // Any 48 months hold exactly 1461 days, whichever month they start at: whole cycles first,
    // so that a far-off day costs no more than a few dozen month steps.
    if (*mday > kDaysPerCycle) {
        int64_t cycles = (*mday - 1) / kDaysPerCycle;
        *mday -= cycles * kDaysPerCycle;
        *year += 4 * cycles;
    } else if (*mday <= 0) {
        int64_t cycles = -*mday / kDaysPerCycle + 1;
        *mday += cycles * kDaysPerCycle;
        *year -= 4 * cycles;
    }
    // Leap years are those divisible by 4, also before 0: the remainder is taken modulo 4.
    auto month_length = [](int64_t y, int64_t m) {
        return static_cast<int64_t>(
            timeutils_days_in_month(static_cast<unsigned>(y & 3) + 2000, static_cast<unsigned>(m)));
    };
    while (*mday > month_length(*year, *month)) {
        *mday -= month_length(*year, *month);
        if (++*month > 12) {
            *month = 1;
            ++*year;
        }
    }
}

uint32_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hours, int64_t minutes,
                               int64_t seconds) {
    timeutils_normalise(&year, &month, &mday, &hours, &minutes, &seconds);
    return timeutils_seconds_since_1970(static_cast<unsigned>(year), static_cast<unsigned>(month),
                                        static_cast<unsigned>(mday), static_cast<unsigned>(hours),
                                        static_cast<unsigned>(minutes), static_cast<unsigned>(seconds));
}
