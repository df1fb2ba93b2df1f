/*
 * Tabulates how loose date and time texts are read into numbers and what comes back when they
 * cannot be. Dates become three checked fields or an empty result, two dates become a day count or
 * kNoDayDifference, times become minutes of the day or -1, and event kinds map to a start and an
 * end minute.
 */
#include "scout/calendar_dates.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using kestrune::days_between_dates;
using kestrune::kNoDayDifference;
using kestrune::parse_hhmm_minutes;

struct DateCase {
    const char* text;
    bool parses;
    int year = 0;
    int month = 0;
    int day = 0;
};

class ParseCalendarDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseCalendarDate, ReadsTheThreeFieldsAndChecksTheirRanges) {
    const DateCase& c = GetParam();
    const auto date = kestrune::parse_calendar_date(c.text);
    ASSERT_EQ(date.has_value(), c.parses) << c.text;
    if (!date) return;
    EXPECT_EQ(date->year, c.year);
    EXPECT_EQ(date->month, c.month);
    EXPECT_EQ(date->day, c.day);
}

// Each field is checked by itself, not against the length of the month, so 2025-02-31 parses.
// Slashes serve as separators and text after the tenth character is ignored. 2025-01-3x gives day
// 3, yet the nine characters of 2025-01-3 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCalendarDate,
    ::testing::Values(DateCase{"2025-01-30", true, 2025, 1, 30}, DateCase{"2025-02-31", true, 2025, 2, 31},
                      DateCase{"2025/07/04T13:00", true, 2025, 7, 4}, DateCase{"1900-01-01", true, 1900, 1, 1},
                      DateCase{"1899-12-31", false}, DateCase{"2025-13-01", false}, DateCase{"2025-00-10", false},
                      DateCase{"2025-01-32", false}, DateCase{"2025-01-00", false}, DateCase{"2025-1-30", false},
                      DateCase{"2025-01-3", false}, DateCase{"", false}, DateCase{"abcd-ef-gh", false},
                      DateCase{"9999-12-31", true, 9999, 12, 31}, DateCase{"2025-01-3x", true, 2025, 1, 3}));

// The result is the first date minus the second. February 31st counts on past the month's end as
// March 3rd, so it is 3 days after February 28th.
TEST(DaysBetweenDates, CountsCivilDaysAndRunsPastAMonthsEnd) {
    EXPECT_EQ(days_between_dates("2025-02-31", "2025-02-28"), 3);
    EXPECT_EQ(days_between_dates("2025-02-31", "2025-03-03"), 0);
    EXPECT_EQ(days_between_dates("2025-01-28", "2025-01-30"), -2);
    EXPECT_EQ(days_between_dates("2025-01-30", "2024-10-31"), 91);
    EXPECT_EQ(days_between_dates("2024-03-01", "2024-02-28"), 2) << "a leap year";
    EXPECT_EQ(days_between_dates("9999-12-31", "1900-01-01"), 2'958'463);
    EXPECT_EQ(days_between_dates("soon", "2025-01-30"), kNoDayDifference);
    EXPECT_EQ(days_between_dates("2025-01-30", ""), kNoDayDifference);
}

struct TimeCase {
    std::string text;
    int minutes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase. Without it a failing parameter is shown as raw bytes.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseHhmm : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseHhmm, GivesMinutesOfTheDayOrMinusOne) { EXPECT_EQ(parse_hhmm_minutes(GetParam().text), GetParam().minutes); }

// The hour may have one digit but the minute needs two, and hour 24 is accepted with minutes, so
// 24:01 is 1441. Trailing text is skipped, not understood: 8:20pm is 8 * 60 + 20 = 500. The long
// digit runs overflow 32 and 64 bit integers and must give -1, not a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHhmm,
    ::testing::Values(TimeCase{"24:00", 1440}, TimeCase{"7:5", -1}, TimeCase{"07:60", -1}, TimeCase{"9:30", 570},
                      TimeCase{"09:30", 570}, TimeCase{"00:00", 0}, TimeCase{"13:45", 825}, TimeCase{"24:01", 1441},
                      TimeCase{"25:00", -1}, TimeCase{"-1:30", -1}, TimeCase{"12:-5", -1}, TimeCase{"0930", -1},
                      TimeCase{"99999999999:00", -1}, TimeCase{"99999999999999999999999:00", -1},
                      TimeCase{"10:99999999999999999999", -1}, TimeCase{"ab:cd", -1}, TimeCase{"", -1},
                      TimeCase{"8:20pm", 500}));

// Kinds match in upper or lower case. Releases run from 08:20 to 10:00 and FOMC from 13:45 to
// 15:00, while an unknown or empty kind covers the whole day.
TEST(MacroEventWindow, EconomicReleasesFomcAndTheRest) {
    for (const char* kind : {"CPI", "nfp", "PPI", "GDP", "PCE", "Jobless"}) {
        EXPECT_EQ(kestrune::macro_event_window(kind).start, 500) << kind;
        EXPECT_EQ(kestrune::macro_event_window(kind).end, 600) << kind;
    }
    EXPECT_EQ(kestrune::macro_event_window("fomc").start, 825);
    EXPECT_EQ(kestrune::macro_event_window("FOMC").end, 900);
    for (const char* kind : {"EARNINGS", "", "HOLIDAY"}) {
        EXPECT_EQ(kestrune::macro_event_window(kind).start, 0) << kind;
        EXPECT_EQ(kestrune::macro_event_window(kind).end, 1440) << kind;
    }
}

}  // namespace
