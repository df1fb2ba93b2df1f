/*
 * Checks the conversions between UTC and New York wall time against two references: the C
 * library's time zone data, swept over 2025 to 2030, and hand-picked instants around clock changes
 * and range limits. The sweeps hold a NewYorkZone while they call localtime_r, since that object
 * sets the zone the library reads. The remaining tests need no zone set and compare with fixed
 * values.
 */
#include "foundation/eastern_time.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

using kestrune::eastern_parts;
using kestrune::EasternTime;

// Points the C library at America/New_York for the life of the object (test
// code only: production never touches TZ).
class NewYorkZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // POSIX does not require localtime_r to reread TZ, so tzset must follow the change.
    NewYorkZone() {
        const char* previous = std::getenv("TZ");
        had_previous_ = previous != nullptr;
        if (had_previous_) previous_ = previous;
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }
    ~NewYorkZone() {
        if (had_previous_) {
            ::setenv("TZ", previous_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Separates a TZ that was unset from one that was set but empty, so the destructor restores
    // the right state.
    bool had_previous_ = false;
    std::string previous_;
};

// Comparing text makes a mismatch show both full times; the fixed widths turn an all-zero result
// into 0000-00-00 00:00.
std::string text_of(const EasternTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buffer;
}

// Gives New York time only while a NewYorkZone is alive. The tm fields count years from 1900 and
// months from 0, hence the two additions.
EasternTime glibc_eastern(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    return EasternTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

constexpr std::int64_t kStart2025 = 1'735'689'600;  // 2025-01-01 00:00:00 UTC
constexpr std::int64_t kStart2031 = 1'924'992'000;  // 2031-01-01 00:00:00 UTC

TEST(EasternTime, MatchesTheTimeZoneDatabaseEveryHourAndQuarterHour2025To2030) {
    NewYorkZone zone;
    int checked = 0;
    for (std::int64_t s = kStart2025; s < kStart2031; s += 900) {
        EasternTime expected = glibc_eastern(s);
        // The extra 999 ms must be rounded down and not push the result into the next minute.
        EasternTime got = eastern_parts(s * 1000 + 999);
        ASSERT_EQ(text_of(got), text_of(expected)) << "UTC second " << s;
        ++checked;
    }
    // Guards against a loop that hardly runs: 2191 days of 96 quarter hours make 210,336 checks.
    EXPECT_GT(checked, 200'000);
}

TEST(EasternTime, RoundTripsThroughEasternToUtcExceptTheRepeatedHour) {
    NewYorkZone zone;
    for (std::int64_t s = kStart2025; s < kStart2031; s += 3600) {
        EasternTime t = eastern_parts(s * 1000);
        std::int64_t back = kestrune::eastern_to_utc(t.year, t.month, t.day, t.hour, t.minute);
        std::time_t when = static_cast<std::time_t>(s);
        std::tm local{};
        ::localtime_r(&when, &local);
        // Standard time at 01:00 occurs on other November days too, so the offset lookup narrows
        // this to the change day, where it answers daylight time. For example, 06:00 UTC on
        // 2025-11-02 is 01:00 standard and converts back to 05:00 UTC.
        bool repeated_standard_hour = local.tm_isdst == 0 && t.month == 11 && t.hour == 1 &&
                                      kestrune::eastern_utc_offset(t.year, t.month, t.day, t.hour, t.minute) == 14400;
        if (repeated_standard_hour) {
            // 01:xx of the November change day is read as daylight time.
            EXPECT_EQ(back, s - 3600) << text_of(t);
        } else {
            ASSERT_EQ(back, s) << text_of(t);
        }
    }
}

struct OffsetCase {
    int year, month, day, hour, minute;
    // Seconds to add to Eastern time to reach UTC: 18000 is five hours (standard), 14400 four
    // hours (daylight).
    int offset;
};

// The skipped hour from 02:00 in March already counts as daylight time, and the repeated 01:xx in
// November still does. Months outside 1 to 12 fall back to the standard offset.
TEST(EasternUtcOffset, ChangeDays) {
    const OffsetCase cases[] = {
        {2025, 3, 9, 1, 59, 18000},  {2025, 3, 9, 2, 0, 14400},  {2025, 3, 9, 2, 30, 14400},
        {2025, 3, 8, 23, 0, 18000},  {2025, 3, 10, 0, 0, 14400}, {2025, 11, 2, 1, 30, 14400},
        {2025, 11, 2, 2, 0, 18000},  {2025, 11, 1, 23, 0, 14400}, {2026, 3, 8, 2, 0, 14400},
        {2026, 3, 1, 12, 0, 18000},  {2026, 11, 1, 0, 0, 14400},  {2026, 11, 1, 2, 0, 18000},
        {2025, 1, 15, 12, 0, 18000}, {2025, 7, 15, 12, 0, 14400}, {2025, 12, 31, 23, 59, 18000},
        {2025, 13, 1, 0, 0, 18000},  {2025, 0, 1, 0, 0, 18000},   {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 18000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrune::eastern_utc_offset(c.year, c.month, c.day, c.hour, c.minute), c.offset)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

struct PartsCase {
    std::int64_t ms;
    const char* wall;
};

// On the March day 01:59 is followed by 03:00. Instants at or below zero, or past the end of year
// 9999 in UTC, give all zeros, while 1 ms is valid and lands on the previous Eastern day.
TEST(EasternTimeParts, ChangeDaysAndLimits) {
    const PartsCase cases[] = {
        {1'741'503'600'000, "2025-03-09 03:00"},  // 07:00 UTC on the March change day
        {1'741'503'599'000, "2025-03-09 01:59"},
        {1'762'061'400'000, "2025-11-02 01:30"},  // 05:30 UTC: daylight
        {1'762'065'000'000, "2025-11-02 01:30"},  // 06:30 UTC: standard
        {1'762'063'199'000, "2025-11-02 01:59"},  // 05:59:59 UTC
        {1'762'063'200'000, "2025-11-02 01:00"},  // 06:00 UTC
        {1, "1969-12-31 19:00"},
        {0, "0000-00-00 00:00"},
        {-5, "0000-00-00 00:00"},
        {LLONG_MIN, "0000-00-00 00:00"},
        {LLONG_MAX, "0000-00-00 00:00"},
        {253'402'300'799'000, "9999-12-31 18:59"},  // the last supported instant
        {253'402'300'800'000, "0000-00-00 00:00"},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that refused instants really write zeros into each output.
        int year = -1, month = -1, day = -1, hour = -1, minute = -1;
        int returned = kestrune::eastern_time_parts(c.ms, year, month, day, hour, minute);
        EXPECT_EQ(text_of(EasternTime{year, month, day, hour, minute}), c.wall) << c.ms;
        EXPECT_EQ(returned, minute);
    }
}

TEST(EasternToUtc, RollsOverAndRefusesWhatCannotBeRepresented) {
    // 09:30 daylight time is 13:30 UTC. Excess minutes carry, so 9:90 is 10:30 and 8:90 is 09:30
    // again; 31 February 2025 becomes 3 March. Results before 1970 or out of range come back as 0.
    const std::int64_t open = kestrune::eastern_to_utc(2025, 7, 3, 9, 30);
    EXPECT_EQ(open, 1'751'549'400);
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 7, 3, 9, 90), open + 3600);
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 7, 3, 8, 90), open);
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 2, 31, 12, 0), kestrune::eastern_to_utc(2025, 3, 3, 12, 0));
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 13, 1, 0, 0), kestrune::eastern_to_utc(2026, 1, 1, 0, 0));
    EXPECT_EQ(kestrune::eastern_to_utc(1969, 12, 31, 12, 0), 0);
    EXPECT_EQ(kestrune::eastern_to_utc(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX), 0);
    EXPECT_EQ(kestrune::eastern_to_utc(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN), 0);
}

TEST(WeekdayOf, KnownDatesAndUnformableOnes) {
    EXPECT_EQ(kestrune::weekday_of(2025, 3, 9), 0);
    EXPECT_EQ(kestrune::weekday_of(2025, 7, 4), 5);
    EXPECT_EQ(kestrune::weekday_of(2028, 1, 1), 6);
    EXPECT_EQ(kestrune::weekday_of(2025, 2, 29), 6) << "normalised to 2025-03-01";
    // 0 stands for Sunday and also for a refused date; 1 January 1960 was a Friday, so this 0 is a
    // refusal.
    EXPECT_EQ(kestrune::weekday_of(1960, 1, 1), 0);
    EXPECT_EQ(kestrune::weekday_of(INT_MAX, 1, 1), 0);
}

TEST(EasternKeys, DateTextsAndHourKeys) {
    const std::int64_t ms = 1'751'549'400'000 + 15 * 60'000;  // 2025-07-03 09:45 Eastern
    EXPECT_EQ(kestrune::eastern_date_string(ms), "2025-07-03");
    EXPECT_EQ(kestrune::eastern_yyyymmdd(ms), 20250703);
    EXPECT_EQ(kestrune::eastern_hour_key(ms), 2025070309);
    EXPECT_TRUE(kestrune::in_opening_half_hour(ms));
    // The window includes 09:30 and excludes 10:00: from 09:45, 16 minutes back is 09:29 and 15
    // minutes on is 10:00.
    EXPECT_FALSE(kestrune::in_opening_half_hour(ms - 16 * 60'000));
    EXPECT_FALSE(kestrune::in_opening_half_hour(ms + 15 * 60'000));
    EXPECT_TRUE(kestrune::in_opening_half_hour(ms - 15 * 60'000));
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{LLONG_MAX}}) {
        EXPECT_EQ(kestrune::eastern_date_string(bad), "");
        EXPECT_EQ(kestrune::eastern_yyyymmdd(bad), 0);
        EXPECT_EQ(kestrune::eastern_hour_key(bad), 0);
        EXPECT_FALSE(kestrune::in_opening_half_hour(bad));
    }
}

}  // namespace
