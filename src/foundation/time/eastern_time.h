#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// US Eastern wall time (the exchange's clock) by pure arithmetic with the
// US daylight-saving rules of each year (1967-1973, the early starts of 1974
// and 1975, 1976-1986, 1987-2006 and from 2007 on): no TZ database, no locks,
// safe on any thread. Instants are UTC epoch milliseconds or seconds.

inline constexpr int kEasternStandardOffset = 18000;  // seconds to add to Eastern wall time for UTC
inline constexpr int kEasternDaylightOffset = 14400;

struct EasternTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// 0 Sunday to 6 Saturday, taken at 12:00 UTC of the (normalised) date; 0
// when the date lies outside 1970-9999.
int weekday_of(int year, int month, int day);

// 18000 (standard) or 14400 (daylight) for that Eastern wall time, after
// calendar normalisation of the fields. The changes happen at 02:00 wall
// time: the skipped spring hour counts as daylight time, the repeated autumn
// hour too. Fields that normalise to before 1970 or after the year 9999 give
// 18000.
int eastern_utc_offset(int year, int month, int day, int hour, int minute);

// The Eastern wall time of the instant; all zero for ms < 1 and for
// instants after the year 9999.
EasternTime eastern_parts(std::int64_t ms);

// eastern_parts as output parameters; returns the minute.
int eastern_time_parts(std::int64_t ms, int& year, int& month, int& day, int& hour, int& minute);

// Epoch seconds of an Eastern wall time; fields out of range roll over as
// in a calendar normalisation, and the offset is that of the normalised wall
// time. 0 before 1970 or after the year 9999.
std::int64_t eastern_to_utc(int year, int month, int day, int hour, int minute);

// "YYYY-MM-DD" of the Eastern date; "" when eastern_parts gives zeros.
std::string eastern_date_string(std::int64_t ms);

// year*10000 + month*100 + day of the Eastern date; 0 likewise.
int eastern_yyyymmdd(std::int64_t ms);

// yyyymmddhh of the Eastern hour, for grouping bars by hour; 0 likewise.
// 64-bit because the key passes the int range in the year 2148.
std::int64_t eastern_hour_key(std::int64_t ms);

// 09:30 up to 10:00 Eastern on any day.
bool in_opening_half_hour(std::int64_t ms);

}  // namespace kestrune
