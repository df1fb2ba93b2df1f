/*
 * Converts between calendar fields and counts of days or seconds from 1970-01-01, using integer
 * arithmetic alone. Dates pass through a day number: days_from_civil produces it,
 * civil_from_seconds takes it apart again, and the weekday functions work on it. Both directions
 * count years from March, which puts the leap day at the end of a year. Division rounds down so
 * that times before 1970 fall on the right day.
 */
#include "foundation/time/civil_time.h"

namespace kestrune {
namespace {

// C++ division truncates toward zero, which would put second -1 on day 0. Rounding down gives day
// -1, and floor_mod then gives second 86399 of it, 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Field values past this are refused before any multiplication can overflow.
constexpr std::int64_t kFieldLimit = 4'000'000'000'000;

bool within_limit(std::int64_t v) { return v > -kFieldLimit && v < kFieldLimit; }

}  // namespace

// Howard Hinnant's days_from_civil: eras of 400 years of 146097 days.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // January and February belong to the year before, so 1970-01-01 is worked out as day 306 of
    // the year that began in March 1969.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 306 for January.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 is the day count from 0000-03-01 to 1970-01-01; for the latter, 4 * 146097 + 135080 -
    // 719468 gives 0.
    return era * 146097 + day_of_era - 719468;
}

int weekday_from_days(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(floor_mod(days + 4, 7));
}

int days_in_month(std::int64_t year, int month) {
    constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = floor_mod(year, 4) == 0 && (floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0);
    return month == 2 && leap ? 29 : kLengths[month - 1];
}

int nth_weekday_of_month(std::int64_t year, int month, int weekday, int n) {
    const int first_weekday = weekday_from_days(days_from_civil(year, month, 1));
    // Adding 7 keeps the remainder from going negative. For the fourth Thursday of November 2024,
    // which starts on a Friday: 1 + (4 - 5 + 7) % 7 + 21 = 28.
    return 1 + (weekday - first_weekday + 7) % 7 + (n - 1) * 7;
}

int last_weekday_of_month(std::int64_t year, int month, int weekday) {
    const int last_day = days_in_month(year, month);
    const int last_weekday = weekday_from_days(days_from_civil(year, month, last_day));
    // Steps back from the month's end: May 2024 ends on Friday the 31st, so its last Monday is 31
    // - (5 - 1 + 7) % 7 = 27.
    return last_day - (last_weekday - weekday + 7) % 7;
}

CivilTime civil_from_seconds(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    const std::int64_t second_of_day = floor_mod(seconds, kSecondsPerDay);
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t day_of_era = z - era * 146097;
    // The leap days are taken out before dividing by 365. Otherwise the era's last day, 146096,
    // would give year 400; corrected to 145999, it gives 399.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of days_from_civil: day 306 gives 1532 / 153 = 10, which is
    // January, and day 1 below.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    CivilTime civil;
    civil.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    civil.year = year_of_era + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<int>(second_of_day / 3600);
    civil.minute = static_cast<int>(second_of_day % 3600 / 60);
    civil.second = static_cast<int>(second_of_day % 60);
    return civil;
}

std::int64_t normalized_utc_seconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                    std::int64_t minute, std::int64_t second) {
    if (!within_limit(year) || !within_limit(month) || !within_limit(day) || !within_limit(hour) ||
        !within_limit(minute) || !within_limit(second)) {
        return -1;
    }
    // Year and month become one month count so that either may roll over: month 13 of 2024 gives
    // 24300, January 2025, and month 0 gives 24287, December 2023.
    const std::int64_t months = year * 12 + (month - 1);
    const std::int64_t first_of_month =
        days_from_civil(floor_div(months, 12), static_cast<int>(floor_mod(months, 12) + 1), 1);
    // Wide enough for every field within the limit.
    const __int128 seconds = static_cast<__int128>(first_of_month + day - 1) * kSecondsPerDay + hour * 3600 +
                             minute * 60 + second;
    if (seconds < 0 || seconds > kLatestSupportedSeconds) return -1;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace kestrune
