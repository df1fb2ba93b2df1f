#include "foundation/time/eastern_time.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "foundation/time/civil_time.h"

namespace kestrune {
namespace {

constexpr std::int64_t kLatestSupportedMs = kLatestSupportedSeconds * 1000 + 999;
constexpr std::int64_t kChangeTimeOfDay = 2 * 3600;  // both changes happen at 02:00 wall time

// Eastern wall time counted in seconds as if it were UTC ("wall seconds").
EasternTime wall_time_of(std::int64_t wall_seconds) {
    CivilTime civil = civil_from_seconds(wall_seconds);
    return EasternTime{static_cast<int>(civil.year), civil.month, civil.day, civil.hour, civil.minute};
}

struct ChangeDays {
    int start_month = 0;
    int start_day = 0;
    int end_month = 0;
    int end_day = 0;
};

// The US daylight-saving rules since the Uniform Time Act of 1966 (earlier
// years fall under the first of them).
ChangeDays us_change_days(std::int64_t year) {
    if (year >= 2007) {
        return {3, nth_weekday_of_month(year, 3, kSunday, 2), 11, nth_weekday_of_month(year, 11, kSunday, 1)};
    }
    const int last_october_sunday = last_weekday_of_month(year, 10, kSunday);
    if (year >= 1987) return {4, nth_weekday_of_month(year, 4, kSunday, 1), 10, last_october_sunday};
    // The energy-crisis years started daylight time early.
    if (year == 1974) return {1, 6, 10, last_october_sunday};
    if (year == 1975) return {2, 23, 10, last_october_sunday};
    return {4, last_weekday_of_month(year, 4, kSunday), 10, last_october_sunday};
}

// Daylight time is in force for wall seconds in [start, end). The skipped
// spring hour thus counts as daylight time, and so does the first pass of
// the repeated autumn hour, which is the one a wall time names.
struct DaylightSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

DaylightSpan compute_daylight_span(std::int64_t year) {
    const ChangeDays days = us_change_days(year);
    return {days_from_civil(year, days.start_month, days.start_day) * kSecondsPerDay + kChangeTimeOfDay,
            days_from_civil(year, days.end_month, days.end_day) * kSecondsPerDay + kChangeTimeOfDay};
}

// Every quote is stamped through here, so the years in use come from a
// table built once; the rules are worked out only for the years beyond it.
constexpr std::int64_t kFirstTabledYear = 1970;
constexpr std::int64_t kTabledYears = 230;

DaylightSpan daylight_span(std::int64_t year) {
    static const std::array<DaylightSpan, kTabledYears> table = [] {
        std::array<DaylightSpan, kTabledYears> spans{};
        for (std::int64_t i = 0; i < kTabledYears; ++i) spans[i] = compute_daylight_span(kFirstTabledYear + i);
        return spans;
    }();
    const std::int64_t index = year - kFirstTabledYear;
    if (index >= 0 && index < kTabledYears) return table[static_cast<std::size_t>(index)];
    return compute_daylight_span(year);
}

constexpr std::int64_t kMeanYearSeconds = 31'556'952;  // 365.2425 days

// Whether the wall seconds lie in [start, end + end_shift) of their year's
// span. The mean Gregorian year places them within a year of their own, and
// each span lies inside its year, so testing the three years around is exact
// without breaking the time down.
bool in_daylight_span(std::int64_t wall_seconds, std::int64_t end_shift) {
    const std::int64_t near_year = 1970 + wall_seconds / kMeanYearSeconds;
    for (std::int64_t year = near_year - 1; year <= near_year + 1; ++year) {
        const DaylightSpan span = daylight_span(year);
        if (wall_seconds >= span.start && wall_seconds < span.end + end_shift) return true;
    }
    return false;
}

int offset_at_wall_seconds(std::int64_t wall_seconds) {
    return in_daylight_span(wall_seconds, 0) ? kEasternDaylightOffset : kEasternStandardOffset;
}

}  // namespace

int weekday_of(int year, int month, int day) {
    std::int64_t noon = normalized_utc_seconds(year, month, day, 12, 0, 0);
    if (noon < 0) return 0;
    return weekday_from_days(noon / kSecondsPerDay);
}

int eastern_utc_offset(int year, int month, int day, int hour, int minute) {
    const std::int64_t wall_seconds = normalized_utc_seconds(year, month, day, hour, minute, 0);
    if (wall_seconds < 0) return kEasternStandardOffset;
    return offset_at_wall_seconds(wall_seconds);
}

EasternTime eastern_parts(std::int64_t ms) {
    if (ms < 1 || ms > kLatestSupportedMs) return {};
    const std::int64_t s = ms / 1000;
    // On the standard-time clock daylight time runs from the spring change
    // until an hour before the autumn one (02:00 daylight is 01:00 standard).
    const bool daylight = in_daylight_span(s - kEasternStandardOffset, -3600);
    return wall_time_of(s - (daylight ? kEasternDaylightOffset : kEasternStandardOffset));
}

int eastern_time_parts(std::int64_t ms, int& year, int& month, int& day, int& hour, int& minute) {
    EasternTime t = eastern_parts(ms);
    year = t.year;
    month = t.month;
    day = t.day;
    hour = t.hour;
    minute = t.minute;
    return minute;
}

std::int64_t eastern_to_utc(int year, int month, int day, int hour, int minute) {
    const std::int64_t wall_seconds = normalized_utc_seconds(year, month, day, hour, minute, 0);
    if (wall_seconds < 0) return 0;
    return wall_seconds + offset_at_wall_seconds(wall_seconds);
}

std::string eastern_date_string(std::int64_t ms) {
    EasternTime t = eastern_parts(ms);
    if (t.year == 0) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

int eastern_yyyymmdd(std::int64_t ms) {
    EasternTime t = eastern_parts(ms);
    return t.year * 10000 + t.month * 100 + t.day;
}

std::int64_t eastern_hour_key(std::int64_t ms) {
    EasternTime t = eastern_parts(ms);
    return static_cast<std::int64_t>(t.year) * 1'000'000 + t.month * 10'000 + t.day * 100 + t.hour;
}

bool in_opening_half_hour(std::int64_t ms) {
    EasternTime t = eastern_parts(ms);
    return t.hour == 9 && t.minute >= 30;
}

}  // namespace kestrune
