/*
 * Checks the exchange's holiday and early-close tables, first on chosen dates and then by walking
 * each day of a wider range. The walk turns day numbers into civil dates, counts both kinds and
 * confirms that they never overlap, so a date added or dropped by mistake changes a total.
 */
#include "foundation/exchange_calendar.h"

#include <gtest/gtest.h>

#include "foundation/civil_time.h"
#include "foundation/eastern_time.h"

namespace {

struct DateCase {
    int year, month, day;
    bool holiday;
    bool early_close;
};

TEST(ExchangeCalendar, KnownDates) {
    // Christmas 2024 and New Year 2031 are expected as ordinary days because the tables cover 2025
    // to 2030. Month 0 with day 101 guards against packed dates: 2025*10000 + 0*100 + 101 equals
    // 20250101, a real holiday.
    const DateCase cases[] = {
        {2025, 1, 1, true, false},    {2025, 1, 9, true, false},    {2025, 11, 27, true, false},
        {2025, 11, 28, false, true},  {2025, 12, 24, false, true},  {2025, 12, 25, true, false},
        {2026, 7, 3, true, false},    {2027, 12, 23, false, true},  {2027, 12, 24, true, false},
        {2028, 1, 1, true, false},    {2030, 11, 29, false, true},  {2030, 12, 25, true, false},
        {2025, 7, 3, false, true},    {2025, 7, 7, false, false},   {2024, 12, 25, false, false},
        {2031, 1, 1, false, false},   {2025, 0, 101, false, false}, {2025, 13, 1, false, false},
        {-2147483647 - 1, 1, 1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrune::is_exchange_holiday(c.year, c.month, c.day), c.holiday)
            << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(kestrune::is_early_close(c.year, c.month, c.day), c.early_close)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(ExchangeCalendar, SixtyOneHolidaysAndSixteenEarlyClosesNeverOnTheSameDay) {
    int holidays = 0;
    int early_closes = 0;
    // Starts a year before the covered range and ends a year after it, so stray entries there
    // would also raise the totals.
    const std::int64_t first = kestrune::days_from_civil(2024, 1, 1);
    const std::int64_t last = kestrune::days_from_civil(2032, 1, 1);
    for (std::int64_t day = first; day < last; ++day) {
        auto civil = kestrune::civil_from_seconds(day * 86'400);
        int year = static_cast<int>(civil.year);
        bool holiday = kestrune::is_exchange_holiday(year, civil.month, civil.day);
        bool early = kestrune::is_early_close(year, civil.month, civil.day);
        EXPECT_FALSE(holiday && early);
        if (early) {
            // Weekdays 1 to 5 are Monday to Friday; an early close on a weekend would make no
            // sense.
            int weekday = kestrune::weekday_of(year, civil.month, civil.day);
            EXPECT_TRUE(weekday >= 1 && weekday <= 5) << year << "-" << civil.month << "-" << civil.day;
        }
        holidays += holiday;
        early_closes += early;
    }
    EXPECT_EQ(holidays, 61);
    EXPECT_EQ(early_closes, 16);
}

}  // namespace
