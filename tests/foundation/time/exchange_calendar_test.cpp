#include "foundation/time/exchange_calendar.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/civil_time.h"

namespace {

using kestrune::is_early_close;
using kestrune::is_exchange_holiday;

std::string text_of(std::int64_t year, int month, int day) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
    return buffer;
}

bool is_weekday(std::int64_t day_number) {
    const int weekday = kestrune::weekday_from_days(day_number);
    return weekday >= 1 && weekday <= 5;
}

// Compares every weekday of the years with the listed dates (yyyymmdd).
void expect_weekdays_match(int first_year, int last_year, const std::set<int>& holidays,
                           const std::set<int>& early_closes) {
    const std::int64_t first = kestrune::days_from_civil(first_year, 1, 1);
    const std::int64_t end = kestrune::days_from_civil(last_year + 1, 1, 1);
    for (std::int64_t day = first; day < end; ++day) {
        if (!is_weekday(day)) continue;
        const auto civil = kestrune::civil_from_seconds(day * 86'400);
        const int year = static_cast<int>(civil.year);
        const int yyyymmdd = year * 10000 + civil.month * 100 + civil.day;
        EXPECT_EQ(is_exchange_holiday(year, civil.month, civil.day), holidays.count(yyyymmdd) == 1)
            << text_of(year, civil.month, civil.day);
        EXPECT_EQ(is_early_close(year, civil.month, civil.day), early_closes.count(yyyymmdd) == 1)
            << text_of(year, civil.month, civil.day);
    }
}

struct PublishedYear {
    int year;
    std::vector<int> holidays;  // mmdd of the weekdays the exchange is closed
    std::vector<int> early_closes;
};

// The exchange's published schedules, and the years before them in which
// Christmas or New Year's Day fell on a weekend.
TEST(ExchangeCalendar, MatchesThePublishedSchedules) {
    const PublishedYear years[] = {
        {2021, {101, 118, 215, 402, 531, 705, 906, 1125, 1224}, {1126}},
        {2022, {117, 221, 415, 530, 620, 704, 905, 1124, 1226}, {1125}},
        {2023, {102, 116, 220, 407, 529, 619, 704, 904, 1123, 1225}, {703, 1124}},
        {2024, {101, 115, 219, 329, 527, 619, 704, 902, 1128, 1225}, {703, 1129, 1224}},
        {2025, {101, 109, 120, 217, 418, 526, 619, 704, 901, 1127, 1225}, {703, 1128, 1224}},
        {2026, {101, 119, 216, 403, 525, 619, 703, 907, 1126, 1225}, {1127, 1224}},
        {2027, {101, 118, 215, 326, 531, 618, 705, 906, 1125, 1224}, {1126}},
        {2028, {117, 221, 414, 529, 619, 704, 904, 1123, 1225}, {703, 1124}},
    };
    for (const auto& published : years) {
        std::set<int> holidays;
        std::set<int> early_closes;
        for (int mmdd : published.holidays) holidays.insert(published.year * 10000 + mmdd);
        for (int mmdd : published.early_closes) early_closes.insert(published.year * 10000 + mmdd);
        expect_weekdays_match(published.year, published.year, holidays, early_closes);
    }
}

// The table the desk carried for 2025-2030, less its two wrong early closes
// (2027-12-23 and 2028-12-22: the exchange trades in full before a weekend
// Christmas).
TEST(ExchangeCalendar, ReproducesTheOldTableLessItsTwoWrongEarlyCloses) {
    const std::set<int> holidays = {
        20250101, 20250109, 20250120, 20250217, 20250418, 20250526, 20250619, 20250704, 20250901, 20251127, 20251225,
        20260101, 20260119, 20260216, 20260403, 20260525, 20260619, 20260703, 20260907, 20261126, 20261225,
        20270101, 20270118, 20270215, 20270326, 20270531, 20270618, 20270705, 20270906, 20271125, 20271224,
        20280101, 20280117, 20280221, 20280414, 20280529, 20280619, 20280704, 20280904, 20281123, 20281225,
        20290101, 20290115, 20290219, 20290330, 20290528, 20290619, 20290704, 20290903, 20291122, 20291225,
        20300101, 20300121, 20300218, 20300419, 20300527, 20300619, 20300704, 20300902, 20301128, 20301225};
    const std::set<int> early_closes = {20250703, 20251128, 20251224, 20261127, 20261224, 20271126, 20280703,
                                        20281124, 20290703, 20291123, 20291224, 20300703, 20301129, 20301224};
    expect_weekdays_match(2025, 2030, holidays, early_closes);
    for (int yyyymmdd : holidays) {
        EXPECT_TRUE(is_exchange_holiday(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100)) << yyyymmdd;
    }
}

struct DateCase {
    int year, month, day;
    bool holiday;
    bool early_close;
};

TEST(ExchangeCalendar, RulesOutsideThePublishedYearsAndUnformableDates) {
    const DateCase cases[] = {
        // Full days before a weekend Christmas or Independence Day.
        {2027, 12, 23, false, false}, {2028, 12, 22, false, false}, {2032, 12, 23, false, false},
        {2033, 12, 23, false, false}, {2032, 7, 2, false, false},
        // Weekend holidays: their own date, and the weekday they are observed on.
        {2032, 12, 24, true, false}, {2033, 12, 26, true, false}, {2032, 7, 5, true, false},
        {2027, 12, 25, true, false}, {2016, 12, 26, true, false},
        // A Saturday New Year's Day is not observed on the Friday before.
        {2028, 1, 1, true, false}, {2027, 12, 31, false, false}, {2010, 12, 31, false, false},
        // Past the old table's years, and Good Friday after an early and a late Easter.
        {2024, 12, 25, true, false}, {2031, 1, 1, true, false}, {2040, 11, 23, false, true},
        {2008, 3, 21, true, false}, {2038, 4, 23, true, false},
        // Holidays from the year they began, and the rules before 1971.
        {2021, 6, 18, false, false}, {1997, 1, 20, false, false}, {1998, 1, 19, true, false},
        {1970, 2, 23, true, false}, {1970, 2, 16, false, false}, {1971, 2, 15, true, false},
        // One-off closures.
        {2001, 9, 11, true, false}, {2001, 9, 14, true, false}, {2001, 9, 17, false, false},
        {2012, 10, 29, true, false}, {2012, 10, 30, true, false}, {2018, 12, 5, true, false},
        {2004, 6, 11, true, false}, {2007, 1, 2, true, false}, {1994, 4, 27, true, false},
        // Dates that do not exist or lie outside the calendar's years.
        {2025, 2, 29, false, false}, {2024, 2, 29, false, false}, {2025, 0, 101, false, false},
        {2025, 13, 1, false, false}, {2025, 12, 0, false, false}, {2025, 4, 31, false, false},
        {1969, 12, 25, false, false}, {10000, 1, 1, false, false}, {INT_MIN, 1, 1, false, false},
        {INT_MAX, INT_MAX, INT_MAX, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_exchange_holiday(c.year, c.month, c.day), c.holiday) << text_of(c.year, c.month, c.day);
        EXPECT_EQ(is_early_close(c.year, c.month, c.day), c.early_close) << text_of(c.year, c.month, c.day);
    }
}

// Every year, far past any published schedule: early closes fall on
// weekdays that are not holidays, and the number of closed weekdays stays
// what the rules allow.
TEST(ExchangeCalendar, EveryYearHasASoundCalendar) {
    for (int year = 1970; year <= 2399; ++year) {
        int closed_weekdays = 0;
        int early_closes = 0;
        const std::int64_t first = kestrune::days_from_civil(year, 1, 1);
        const std::int64_t end = kestrune::days_from_civil(year + 1, 1, 1);
        for (std::int64_t day = first; day < end; ++day) {
            const auto civil = kestrune::civil_from_seconds(day * 86'400);
            const bool holiday = is_exchange_holiday(year, civil.month, civil.day);
            const bool early = is_early_close(year, civil.month, civil.day);
            ASSERT_FALSE(holiday && early) << text_of(year, civil.month, civil.day);
            if (early) {
                ASSERT_TRUE(is_weekday(day)) << text_of(year, civil.month, civil.day);
            }
            closed_weekdays += holiday && is_weekday(day);
            early_closes += early;
        }
        EXPECT_TRUE(early_closes >= 1 && early_closes <= 3) << year;
        if (year >= 2022 && year != 2025) {
            // Ten holidays, one fewer when New Year's Day falls on a Saturday.
            const bool new_year_on_saturday = kestrune::weekday_from_days(first) == 6;
            EXPECT_EQ(closed_weekdays, new_year_on_saturday ? 9 : 10) << year;
        }
    }
}

}  // namespace
