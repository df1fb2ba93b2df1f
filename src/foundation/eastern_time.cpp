/*
 * Converts between UTC and Eastern wall time, with the daylight rules worked out in code. An
 * offset is the number of seconds added to wall time to get UTC. The date, hour-key and half-hour
 * helpers all read the result of eastern_parts, and a time outside the supported range reaches
 * them as year 0.
 */
#include "foundation/eastern_time.h"

#include <cstdio>

#include "foundation/civil_time.h"

namespace kestrune {
namespace {

constexpr std::int64_t kLatestSupportedMs = kLatestSupportedSeconds * 1000 + 999;

EasternTime wall_time_of(std::int64_t seconds) {
    CivilTime civil = civil_from_seconds(seconds);
    return EasternTime{static_cast<int>(civil.year), civil.month, civil.day, civil.hour, civil.minute};
}

int offset_of(const EasternTime& t) { return eastern_utc_offset(t.year, t.month, t.day, t.hour, t.minute); }

}  // namespace

int weekday_of(int year, int month, int day) {
    // Day 0 plus 4 gives 4 for Thursday, so 0 stands for Sunday; it is also the answer when the
    // seconds come out negative.
    std::int64_t noon = normalized_utc_seconds(year, month, day, 12, 0, 0);
    if (noon < 0) return 0;
    // 1970-01-01 was a Thursday.
    return static_cast<int>((noon / 86'400 + 4) % 7);
}

int eastern_utc_offset(int year, int month, int day, int hour, int minute) {
    if (month >= 4 && month <= 10) return kEasternDaylightOffset;
    const bool before_two = static_cast<std::int64_t>(hour) * 60 + minute < 120;
    if (month == 3) {
        int w = weekday_of(year, 3, 1);
        // March 1, 2025 is a Saturday (6), so the second Sunday is 15 - 6 = 9. A 1st that is
        // itself a Sunday gives the 8th.
        int second_sunday = w == 0 ? 8 : 15 - w;
        if (day < second_sunday || (day == second_sunday && before_two)) return kEasternStandardOffset;
        return kEasternDaylightOffset;
    }
    if (month == 11) {
        int w = weekday_of(year, 11, 1);
        int first_sunday = w == 0 ? 1 : 8 - w;
        if (day < first_sunday || (day == first_sunday && before_two)) return kEasternDaylightOffset;
        return kEasternStandardOffset;
    }
    return kEasternStandardOffset;
}

EasternTime eastern_parts(std::int64_t ms) {
    if (ms < 1 || ms > kLatestSupportedMs) return {};
    const std::int64_t s = ms / 1000;
    // Guess standard time, then correct once or twice: this lands on the
    // right wall time on both change days.
    EasternTime guess = wall_time_of(s - kEasternStandardOffset);
    // At 06:30 UTC on the November change day the guess reads 01:30, which counts as daylight
    // time; the corrected 02:30 counts as standard, so the last step returns 01:30.
    const int first = offset_of(guess);
    EasternTime corrected = wall_time_of(s - first);
    const int second = offset_of(corrected);
    if (second == first) return corrected;
    return wall_time_of(s - second);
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
    std::int64_t as_utc = normalized_utc_seconds(year, month, day, hour, minute, 0);
    if (as_utc < 0) return 0;
    // The hour that occurs twice in November is read as its first, daylight pass.
    return as_utc + eastern_utc_offset(year, month, day, hour, minute);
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

// Covers 09:30 to 09:59 on any day, weekends and holidays included.
bool in_opening_half_hour(std::int64_t ms) {
    EasternTime t = eastern_parts(ms);
    return t.hour == 9 && t.minute >= 30;
}

}  // namespace kestrune
