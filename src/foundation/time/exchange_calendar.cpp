#include "foundation/time/exchange_calendar.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/time/civil_time.h"

namespace kestrune {
namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 9999;

// yyyymmdd, ascending.
constexpr std::array<int, 18> kOneOffClosures = {
    19721107,                                // presidential election day
    19721228,                                // President Truman's funeral
    19730125,                                // President Johnson's funeral
    19761102,                                // presidential election day
    19770714,                                // New York City blackout
    19801104,                                // presidential election day
    19850927,                                // Hurricane Gloria
    19940427,                                // President Nixon's funeral
    20010911, 20010912, 20010913, 20010914,  // September 11 attacks
    20040611,                                // President Reagan's funeral
    20070102,                                // President Ford's funeral
    20121029, 20121030,                      // Hurricane Sandy
    20181205,                                // President George H. W. Bush's funeral
    20250109,                                // President Carter's funeral
};
static_assert(std::is_sorted(kOneOffClosures.begin(), kOneOffClosures.end()));

constexpr int most_one_offs_in_a_year() {
    int most = 0;
    for (int first : kOneOffClosures) {
        int count = 0;
        for (int other : kOneOffClosures) count += other / 10000 == first / 10000;
        most = std::max(most, count);
    }
    return most;
}

// Each rule closes a holiday's own date and at most one observed weekday.
constexpr int kMostRuleClosures = 2 * 10;

// Day numbers (days since 1970-01-01) of one year's closed days and early
// closes.
struct YearCalendar {
    std::int64_t year = 0;
    std::array<std::int64_t, kMostRuleClosures + most_one_offs_in_a_year()> closed{};
    int closed_count = 0;
    std::array<std::int64_t, 3> early{};
    int early_count = 0;

    void close(std::int64_t day) { closed[static_cast<std::size_t>(closed_count++)] = day; }
    bool is_closed(std::int64_t day) const {
        return std::find(closed.begin(), closed.begin() + closed_count, day) != closed.begin() + closed_count;
    }
    bool is_early(std::int64_t day) const {
        return std::find(early.begin(), early.begin() + early_count, day) != early.begin() + early_count;
    }
};

// Gregorian Easter Sunday (the anonymous algorithm of Meeus, Jones and
// Butcher), as a day number.
std::int64_t easter_sunday(std::int64_t year) {
    const std::int64_t a = year % 19;
    const std::int64_t b = year / 100;
    const std::int64_t c = year % 100;
    const std::int64_t d = b / 4;
    const std::int64_t e = b % 4;
    const std::int64_t f = (b + 8) / 25;
    const std::int64_t g = (b - f + 1) / 3;
    const std::int64_t h = (19 * a + b - d - g + 15) % 30;
    const std::int64_t i = c / 4;
    const std::int64_t k = c % 4;
    const std::int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
    const std::int64_t m = (a + 11 * h + 22 * l) / 451;
    const std::int64_t month = (h + l - 7 * m + 114) / 31;
    const std::int64_t day = (h + l - 7 * m + 114) % 31 + 1;
    return days_from_civil(year, static_cast<int>(month), static_cast<int>(day));
}

enum class SaturdayHoliday { observed_friday, not_observed };

// A fixed-date holiday: its own date, and the weekday it is observed on.
void close_fixed_holiday(YearCalendar& calendar, int month, int day, SaturdayHoliday saturday) {
    const std::int64_t date = days_from_civil(calendar.year, month, day);
    calendar.close(date);
    const int weekday = weekday_from_days(date);
    if (weekday == kSunday) calendar.close(date + 1);
    if (weekday == kSaturday && saturday == SaturdayHoliday::observed_friday) calendar.close(date - 1);
}

void close_nth_weekday(YearCalendar& calendar, int month, int weekday, int n) {
    calendar.close(days_from_civil(calendar.year, month, nth_weekday_of_month(calendar.year, month, weekday, n)));
}

bool is_monday_to_thursday(std::int64_t date) {
    const int weekday = weekday_from_days(date);
    return weekday >= kMonday && weekday <= kThursday;
}

void add_early_close(YearCalendar& calendar, std::int64_t date) {
    if (calendar.is_closed(date)) return;
    calendar.early[static_cast<std::size_t>(calendar.early_count++)] = date;
}

void close_one_offs(YearCalendar& calendar) {
    for (int yyyymmdd : kOneOffClosures) {
        if (yyyymmdd / 10000 == calendar.year) {
            calendar.close(days_from_civil(calendar.year, yyyymmdd / 100 % 100, yyyymmdd % 100));
        }
    }
}

YearCalendar build_year(std::int64_t year) {
    YearCalendar calendar;
    calendar.year = year;
    // A Saturday New Year's Day is not observed on the Friday before: that
    // Friday closes the year's books.
    close_fixed_holiday(calendar, 1, 1, SaturdayHoliday::not_observed);
    if (year >= 1998) close_nth_weekday(calendar, 1, kMonday, 3);
    if (year >= 1971) {
        close_nth_weekday(calendar, 2, kMonday, 3);
    } else {
        close_fixed_holiday(calendar, 2, 22, SaturdayHoliday::observed_friday);
    }
    calendar.close(easter_sunday(year) - 2);
    if (year >= 1971) {
        calendar.close(days_from_civil(year, 5, last_weekday_of_month(year, 5, kMonday)));
    } else {
        close_fixed_holiday(calendar, 5, 30, SaturdayHoliday::observed_friday);
    }
    if (year >= 2022) close_fixed_holiday(calendar, 6, 19, SaturdayHoliday::observed_friday);
    close_fixed_holiday(calendar, 7, 4, SaturdayHoliday::observed_friday);
    close_nth_weekday(calendar, 9, kMonday, 1);
    const std::int64_t thanksgiving = days_from_civil(year, 11, nth_weekday_of_month(year, 11, kThursday, 4));
    calendar.close(thanksgiving);
    close_fixed_holiday(calendar, 12, 25, SaturdayHoliday::observed_friday);
    close_one_offs(calendar);

    const std::int64_t july_3 = days_from_civil(year, 7, 3);
    const std::int64_t december_24 = days_from_civil(year, 12, 24);
    if (is_monday_to_thursday(july_3)) add_early_close(calendar, july_3);
    add_early_close(calendar, thanksgiving + 1);
    if (is_monday_to_thursday(december_24)) add_early_close(calendar, december_24);
    return calendar;
}

// The calendar of the year, built once per thread and year in a row.
const YearCalendar& calendar_of(std::int64_t year) {
    thread_local YearCalendar cached;  // year 0: none yet
    if (cached.year != year) cached = build_year(year);
    return cached;
}

bool is_calendar_date(int year, int month, int day) {
    return year >= kFirstYear && year <= kLastYear && day >= 1 && day <= days_in_month(year, month);
}

}  // namespace

bool is_exchange_holiday(int year, int month, int day) {
    if (!is_calendar_date(year, month, day)) return false;
    return calendar_of(year).is_closed(days_from_civil(year, month, day));
}

bool is_early_close(int year, int month, int day) {
    if (!is_calendar_date(year, month, day)) return false;
    return calendar_of(year).is_early(days_from_civil(year, month, day));
}

}  // namespace kestrune
