/*
 * Checks conversions between UTC instants and Eastern wall time against a time-zone fixture, and
 * against hand-written tables where the fixture does not reach. The fixture is parsed once and
 * shared; its offset changes drive hourly and per-minute sweeps, while its spot checks test each
 * direction alone. Later tests cover the years to 9999, out-of-range fields, weekdays and the date
 * and hour keys. Offsets are positive seconds west of UTC, so wall time is UTC minus the offset.
 */
#include "foundation/time/eastern_time.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/civil_time.h"
#include "support/test_paths.h"

namespace {

using kestrune::eastern_parts;
using kestrune::EasternTime;

// Renders to the minute, so times compare as text and a failure shows both readably. An all-zero
// time, which is what a refused instant gives, becomes "0000-00-00 00:00".
std::string text_of(const EasternTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buffer;
}

// America/New_York from the system time-zone database, written once by
// tools/eastern_time_fixture.py: every offset change from 1970 to 2099 and
// spot checks in both directions.
struct ZoneFixture {
    struct Change {
        std::int64_t at = 0;  // UTC seconds
        int offset = 0;       // from then on
    };
    struct Spot {
        std::int64_t utc = 0;
        EasternTime wall;
    };
    // In force before the first change, and the starting value for each walk through the changes.
    int first_offset = 0;
    // Must be in ascending order of time: the lookup below stops at the first later change, and
    // the sweeps only move forward.
    std::vector<Change> changes;
    std::vector<Spot> utc_spots;
    std::vector<Spot> wall_spots;

    // The offset in force at the instant.
    int offset_at(std::int64_t utc) const {
        int offset = first_offset;
        for (const Change& change : changes) {
            // A change applies from its own second on, so only a strictly later one ends the
            // search.
            if (change.at > utc) break;
            offset = change.offset;
        }
        return offset;
    }
};

bool read_wall(const std::string& text, EasternTime& wall) {
    // Succeeds only when all five fields are read; after a failure some fields of the output may
    // already be set.
    return std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d", &wall.year, &wall.month, &wall.day, &wall.hour,
                       &wall.minute) == 5;
}

const ZoneFixture& new_york_fixture() {
    // Built on the first call and then reused by every test. A file that cannot be opened leaves
    // the fixture empty rather than failing here, which is why the tests assert that it has
    // entries before looping.
    static const ZoneFixture fixture = [] {
        ZoneFixture loaded;
        std::ifstream file(std::string(test_paths::fixtures_dir()) + "/eastern_time/new_york_1970_2099.txt");
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "first-offset") {
                fields >> loaded.first_offset;
            } else if (kind == "change") {
                ZoneFixture::Change change;
                fields >> change.at >> change.offset;
                loaded.changes.push_back(change);
            } else if (kind == "utc") {
                ZoneFixture::Spot spot;
                std::string wall;
                fields >> spot.utc >> wall;
                // A line whose wall time does not parse is dropped; the size checks in the
                // fixture's own test limit how many can go missing.
                if (read_wall(wall, spot.wall)) loaded.utc_spots.push_back(spot);
            } else if (kind == "wall") {
                ZoneFixture::Spot spot;
                std::string wall;
                // These lines put the wall time first, the reverse of the "utc" lines.
                fields >> wall >> spot.utc;
                if (read_wall(wall, spot.wall)) loaded.wall_spots.push_back(spot);
            }
        }
        return loaded;
    }();
    return fixture;
}

EasternTime wall_at(std::int64_t utc, int offset) {
    // Shifts the instant by the offset and reads the result as if it were UTC: second 0 with
    // offset 18000 becomes -18000, which is 1969-12-31 19:00.
    const kestrune::CivilTime civil = kestrune::civil_from_seconds(utc - offset);
    return EasternTime{static_cast<int>(civil.year), civil.month, civil.day, civil.hour, civil.minute};
}

constexpr std::int64_t kStart1970 = 0;
constexpr std::int64_t kStart2100 = 4'102'444'800;  // 2100-01-01 00:00:00 UTC

TEST(EasternTimeFixture, HoldsTwoChangesAYearAndSpotChecks) {
    const ZoneFixture& fixture = new_york_fixture();
    EXPECT_EQ(fixture.first_offset, 18000);
    ASSERT_EQ(fixture.changes.size(), 2u * 130u);
    EXPECT_GT(fixture.utc_spots.size(), 2000u);
    EXPECT_GT(fixture.wall_spots.size(), 2000u);
    for (std::size_t i = 0; i < fixture.changes.size(); ++i) {
        // Changes alternate, beginning with a switch to daylight time, so even indexes hold 14400
        // and odd ones 18000.
        EXPECT_EQ(fixture.changes[i].offset, i % 2 == 0 ? 14400 : 18000) << i;
        if (i > 0) {
            EXPECT_GT(fixture.changes[i].at, fixture.changes[i - 1].at) << i;
        }
    }
}

TEST(EasternTime, MatchesTheTimeZoneDatabaseEveryHour1970To2099) {
    const ZoneFixture& fixture = new_york_fixture();
    ASSERT_FALSE(fixture.changes.empty());
    // Index of the first change not yet applied. It moves forward with the sweep, so the list is
    // walked once rather than searched for each hour.
    std::size_t next = 0;
    int offset = fixture.first_offset;
    // Adding 999 in the check also keeps the first step off millisecond 0, which the conversion
    // refuses.
    for (std::int64_t s = kStart1970; s < kStart2100; s += 3600) {
        while (next < fixture.changes.size() && fixture.changes[next].at <= s) offset = fixture.changes[next++].offset;
        // The last millisecond of the second still belongs to it.
        ASSERT_EQ(text_of(eastern_parts(s * 1000 + 999)), text_of(wall_at(s, offset))) << "UTC second " << s;
    }
}

TEST(EasternTime, MatchesTheTimeZoneDatabaseEveryMinuteAroundEachChange) {
    const ZoneFixture& fixture = new_york_fixture();
    ASSERT_FALSE(fixture.changes.empty());
    for (const auto& change : fixture.changes) {
        // Three hours either side take in the skipped and the repeated hour as well as ordinary
        // time around them.
        for (std::int64_t s = change.at - 3 * 3600; s <= change.at + 3 * 3600; s += 60) {
            const int offset = fixture.offset_at(s);
            ASSERT_EQ(text_of(eastern_parts(s * 1000)), text_of(wall_at(s, offset))) << "UTC second " << s;
            // One millisecond earlier belongs to the previous second, whose offset is looked up
            // separately: when s is the change itself, s - 1 still has the old offset.
            ASSERT_EQ(text_of(eastern_parts(s * 1000 - 1)), text_of(wall_at(s - 1, fixture.offset_at(s - 1))))
                << "UTC second " << s - 1;
        }
    }
}

TEST(EasternTime, MatchesTheTimeZoneDatabaseAtEachSpotCheck) {
    const ZoneFixture& fixture = new_york_fixture();
    ASSERT_FALSE(fixture.utc_spots.empty());
    for (const auto& spot : fixture.utc_spots) {
        // The epoch's own millisecond 0 is refused; its next one is not.
        const std::int64_t ms = spot.utc == 0 ? 1 : spot.utc * 1000;
        EXPECT_EQ(text_of(eastern_parts(ms)), text_of(spot.wall)) << "UTC second " << spot.utc;
    }
    ASSERT_FALSE(fixture.wall_spots.empty());
    for (const auto& spot : fixture.wall_spots) {
        const EasternTime& w = spot.wall;
        EXPECT_EQ(kestrune::eastern_to_utc(w.year, w.month, w.day, w.hour, w.minute), spot.utc) << text_of(w);
        // Reads the wall fields as though they were UTC, so the true instant minus this is the
        // offset. A daylight 09:30 is 13:30 UTC, and the difference is 14400.
        const std::int64_t as_utc = kestrune::normalized_utc_seconds(w.year, w.month, w.day, w.hour, w.minute, 0);
        EXPECT_EQ(kestrune::eastern_utc_offset(w.year, w.month, w.day, w.hour, w.minute), spot.utc - as_utc)
            << text_of(w);
    }
}

// Every hour's wall time reads back to its instant, except in the second
// pass of the repeated autumn hour, which reads as the first (daylight) pass.
TEST(EasternToUtc, RoundTripsEveryHour1970To2099ExceptTheRepeatedHour) {
    const ZoneFixture& fixture = new_york_fixture();
    ASSERT_FALSE(fixture.changes.empty());
    std::size_t next = 0;
    std::int64_t last_change_to_standard = -1;
    // Begins at midnight Eastern on 1970-01-01, five hours after the epoch, because earlier
    // instants have wall times in 1969.
    for (std::int64_t s = kStart1970 + 18000; s < kStart2100; s += 3600) {
        while (next < fixture.changes.size() && fixture.changes[next].at <= s) {
            // Only a return to standard time repeats an hour, so changes to daylight time are
            // passed over.
            if (fixture.changes[next].offset == 18000) last_change_to_standard = fixture.changes[next].at;
            ++next;
        }
        const EasternTime t = eastern_parts(s * 1000);
        const std::int64_t back = kestrune::eastern_to_utc(t.year, t.month, t.day, t.hour, t.minute);
        const bool second_pass = last_change_to_standard >= 0 && s < last_change_to_standard + 3600;
        // On 2025-11-02, 06:00 UTC reads as 01:00 for the second time. Converting that back gives
        // the first 01:00, at 05:00 UTC, hence one hour less.
        ASSERT_EQ(back, second_pass ? s - 3600 : s) << text_of(t);
    }
}

// Past the fixture the 2007 rule holds to the last supported year: the
// second Sunday of March and the first of November, at 02:00 wall time.
TEST(EasternTime, KeepsThe2007RuleUpToTheYear9999) {
    // Weekday 0 is Sunday. Starting from day 8 finds the second Sunday of a month and from day 1
    // the first, after at most six steps.
    auto sunday_on_or_after = [](int year, int month, int day) {
        while (kestrune::weekday_of(year, month, day) != 0) ++day;
        return day;
    };
    auto wall_text = [](std::int64_t utc_seconds) { return text_of(eastern_parts(utc_seconds * 1000)); };
    auto wall = [](int year, int month, int day, int hour, int minute) {
        return text_of(EasternTime{year, month, day, hour, minute});
    };
    for (int year = 2100; year <= 9999; ++year) {
        const int spring = sunday_on_or_after(year, 3, 8);
        // The clock changes at 02:00 standard time, which is 07:00 UTC; the minute after 01:59 is
        // then 03:00.
        const std::int64_t spring_change = kestrune::normalized_utc_seconds(year, 3, spring, 7, 0, 0);
        ASSERT_EQ(wall_text(spring_change - 1), wall(year, 3, spring, 1, 59));
        ASSERT_EQ(wall_text(spring_change), wall(year, 3, spring, 3, 0));
        const int autumn = sunday_on_or_after(year, 11, 1);
        // Here 02:00 is daylight time, only four hours behind, so the change falls at 06:00 UTC
        // and 01:59 is followed by 01:00.
        const std::int64_t autumn_change = kestrune::normalized_utc_seconds(year, 11, autumn, 6, 0, 0);
        ASSERT_EQ(wall_text(autumn_change - 1), wall(year, 11, autumn, 1, 59));
        ASSERT_EQ(wall_text(autumn_change), wall(year, 11, autumn, 1, 0));
        ASSERT_EQ(kestrune::eastern_to_utc(year, 11, autumn, 1, 0), autumn_change - 3600) << year;
        ASSERT_EQ(kestrune::eastern_to_utc(year, 3, spring, 3, 0), spring_change) << year;
    }
}

// The date and time are wall-clock fields, not UTC.
struct OffsetCase {
    int year, month, day, hour, minute;
    int offset;
};

TEST(EasternUtcOffset, ChangeDays) {
    // Wall times that are skipped or repeated both take the daylight offset: 02:30 on 2025-03-09
    // never occurs and 01:30 on 2025-11-02 occurs twice, yet each expects 14400. Fields that form
    // no usable date, and summer dates before 1970, expect the standard 18000.
    const OffsetCase cases[] = {
        {2025, 3, 9, 1, 59, 18000},  {2025, 3, 9, 2, 0, 14400},  {2025, 3, 9, 2, 30, 14400},
        {2025, 3, 8, 23, 0, 18000},  {2025, 3, 10, 0, 0, 14400}, {2025, 11, 2, 1, 30, 14400},
        {2025, 11, 2, 2, 0, 18000},  {2025, 11, 1, 23, 0, 14400}, {2026, 3, 8, 2, 0, 14400},
        {2026, 3, 1, 12, 0, 18000},  {2026, 11, 1, 0, 0, 14400},  {2026, 11, 1, 2, 0, 18000},
        {2025, 1, 15, 12, 0, 18000}, {2025, 7, 15, 12, 0, 14400}, {2025, 12, 31, 23, 59, 18000},
        {2025, 13, 1, 0, 0, 18000},  {2025, 0, 1, 0, 0, 18000},   {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 18000},
        // The 1987-2006 rule: first Sunday of April to last Sunday of October.
        {2006, 4, 2, 1, 59, 18000},  {2006, 4, 2, 2, 0, 14400},   {2006, 10, 29, 1, 30, 14400},
        {2006, 10, 29, 2, 0, 18000}, {2006, 3, 12, 12, 0, 18000}, {2006, 11, 1, 12, 0, 18000},
        {1987, 4, 5, 2, 0, 14400},
        // 1976-1986 (and 1967-1973): last Sunday of April to last Sunday of October.
        {1986, 4, 6, 12, 0, 18000},  {1986, 4, 27, 2, 0, 14400},  {1973, 4, 29, 2, 0, 14400},
        {1970, 4, 26, 2, 0, 14400},  {1970, 10, 25, 1, 59, 14400}, {1970, 10, 25, 2, 0, 18000},
        // The energy-crisis starts of 1974 and 1975.
        {1974, 1, 6, 1, 59, 18000},  {1974, 1, 6, 2, 0, 14400},   {1975, 2, 22, 12, 0, 18000},
        {1975, 2, 23, 2, 0, 14400},
        // Fields normalise before the rule applies: October 40th is November 9th.
        {2025, 10, 40, 12, 0, 18000}, {2025, 3, 40, 12, 0, 14400}, {1969, 7, 1, 12, 0, 18000},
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

TEST(EasternTimeParts, ChangeDaysAndLimits) {
    // The two 01:30 rows are one hour apart in UTC and give the same text, so wall time alone
    // cannot tell the passes apart. Instants at or below 0, or past the end of year 9999 in UTC,
    // give all zeros.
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
        // Starting at -1 shows that a refused instant still writes every output, since the
        // expected text is zeros.
        int year = -1, month = -1, day = -1, hour = -1, minute = -1;
        int returned = kestrune::eastern_time_parts(c.ms, year, month, day, hour, minute);
        EXPECT_EQ(text_of(EasternTime{year, month, day, hour, minute}), c.wall) << c.ms;
        // The return value repeats the minute, so it is 0 for a refused instant as well as on the
        // hour.
        EXPECT_EQ(returned, minute);
    }
}

TEST(EasternToUtc, RollsOverAndRefusesWhatCannotBeRepresented) {
    const std::int64_t open = kestrune::eastern_to_utc(2025, 7, 3, 9, 30);
    EXPECT_EQ(open, 1'751'549'400);
    // Ninety minutes carry into the hour, making this 10:30, one hour after the 09:30 reference.
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 7, 3, 9, 90), open + 3600);
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 7, 3, 8, 90), open);
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 2, 31, 12, 0), kestrune::eastern_to_utc(2025, 3, 3, 12, 0));
    EXPECT_EQ(kestrune::eastern_to_utc(2025, 13, 1, 0, 0), kestrune::eastern_to_utc(2026, 1, 1, 0, 0));
    // Zero is the refusal value, given for wall times before 1970 and for fields too extreme to
    // form a date.
    EXPECT_EQ(kestrune::eastern_to_utc(1969, 12, 31, 12, 0), 0);
    EXPECT_EQ(kestrune::eastern_to_utc(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX), 0);
    EXPECT_EQ(kestrune::eastern_to_utc(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN), 0);
}

TEST(WeekdayOf, KnownDatesAndUnformableOnes) {
    EXPECT_EQ(kestrune::weekday_of(2025, 3, 9), 0);
    EXPECT_EQ(kestrune::weekday_of(2025, 7, 4), 5);
    EXPECT_EQ(kestrune::weekday_of(2028, 1, 1), 6);
    EXPECT_EQ(kestrune::weekday_of(2025, 2, 29), 6) << "normalised to 2025-03-01";
    // 1960-01-01 was a Friday, so this 0 is the fallback for a date outside the supported years
    // and not a computed Sunday.
    EXPECT_EQ(kestrune::weekday_of(1960, 1, 1), 0);
    EXPECT_EQ(kestrune::weekday_of(INT_MAX, 1, 1), 0);
}

TEST(EasternKeys, DateTextsAndHourKeys) {
    const std::int64_t ms = 1'751'549'400'000 + 15 * 60'000;  // 2025-07-03 09:45 Eastern
    EXPECT_EQ(kestrune::eastern_date_string(ms), "2025-07-03");
    EXPECT_EQ(kestrune::eastern_yyyymmdd(ms), 20250703);
    // The hour is appended to the date as two more digits, so keys sort in wall-clock order.
    EXPECT_EQ(kestrune::eastern_hour_key(ms), 2025070309);
    EXPECT_TRUE(kestrune::in_opening_half_hour(ms));
    // The window includes 09:30 and excludes 10:00: from 09:45, sixteen minutes back is 09:29 and
    // outside, fifteen back is 09:30 and inside, and fifteen forward is 10:00 and outside.
    EXPECT_FALSE(kestrune::in_opening_half_hour(ms - 16 * 60'000));
    EXPECT_FALSE(kestrune::in_opening_half_hour(ms + 15 * 60'000));
    EXPECT_TRUE(kestrune::in_opening_half_hour(ms - 15 * 60'000));
    // Refused instants give an empty text, zero keys and false, so no key is formed from the
    // all-zero wall time.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{LLONG_MAX}}) {
        EXPECT_EQ(kestrune::eastern_date_string(bad), "");
        EXPECT_EQ(kestrune::eastern_yyyymmdd(bad), 0);
        EXPECT_EQ(kestrune::eastern_hour_key(bad), 0);
        EXPECT_FALSE(kestrune::in_opening_half_hour(bad));
    }
}

}  // namespace
