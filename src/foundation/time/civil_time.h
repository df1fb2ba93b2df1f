#pragma once

#include <cstdint>

namespace kestrune {

// Proleptic Gregorian calendar arithmetic on UTC, without the C library's
// time zone state (no locks, no TZ database).

inline constexpr std::int64_t kSecondsPerDay = 86'400;

// The latest instant any time function here accepts: 9999-12-31 23:59:59 UTC.
inline constexpr std::int64_t kLatestSupportedSeconds = 253'402'300'799;

struct CivilTime {
    std::int64_t year = 0;
    int month = 0;   // 1-12
    int day = 0;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-59
};

// Days since 1970-01-01 of a valid date.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Weekdays as weekday_from_days counts them.
inline constexpr int kSunday = 0;
inline constexpr int kMonday = 1;
inline constexpr int kThursday = 4;
inline constexpr int kSaturday = 6;

// 0 Sunday to 6 Saturday of a day counted from 1970-01-01 (any value).
int weekday_from_days(std::int64_t days);

// 28 to 31 for month 1-12 of any year; 0 for another month.
int days_in_month(std::int64_t year, int month);

// The day of the month of its n-th (1-5) weekday (0 Sunday to 6 Saturday);
// the fifth may spill into the next month, so callers ask only for what
// exists (the first to fourth, or last_weekday_of_month).
int nth_weekday_of_month(std::int64_t year, int month, int weekday, int n);

// The day of the month of its last weekday (0 Sunday to 6 Saturday).
int last_weekday_of_month(std::int64_t year, int month, int weekday);

// The UTC calendar time of epoch seconds (any int64 value).
CivilTime civil_from_seconds(std::int64_t seconds);

// Epoch seconds of the fields read as UTC after calendar normalisation
// (month 13 is January of the next year, minute 60 the next hour, day 0 the
// last day of the month before). Gives -1 when the result lies before 1970
// or after kLatestSupportedSeconds.
std::int64_t normalized_utc_seconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                    std::int64_t minute, std::int64_t second);

}  // namespace kestrune
