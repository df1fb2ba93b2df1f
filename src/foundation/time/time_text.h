#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/time/clock.h"

namespace kestrune {

// Readers of the date and time texts brokers send, and the UTC texts the
// desk sends. None of them throws.

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct HourMinute {
    int hour = 0;
    int minute = 0;
};

// "YYYY-MM-DD": four, two and two digits at characters 0-3, 5-6 and 8-9,
// split by any two characters that are not digits, and not followed by a
// digit (a longer text goes on with something else, such as "T09:30"). Needs
// year >= 2000 and a date that exists.
std::optional<CalendarDate> parse_ymd(std::string_view text);

// "H:MM" or "HH:MM": the one or two digits before the first ':' (leading
// blanks and any non-digit before them allowed), then exactly two digits not
// followed by another one. Needs hour 0-23 and minute 0-59.
std::optional<HourMinute> parse_hhmm(std::string_view text);

// "YYYY-MM-DD" alone (midnight) or followed by "THH:MM", an optional ":SS"
// and fraction, and nothing else, read as Eastern wall time (seconds are
// dropped); epoch seconds, 0 when the text does not fully read.
std::int64_t parse_eastern_datetime(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction (the first three digits
// give milliseconds) and zone: none or "Z" for UTC, else "+HH", "+HHMM" or
// "+HH:MM" (or '-'). Epoch milliseconds; 0 when the text does not fully
// read, a field is out of range (second 60 is a leap second) or the instant
// lies before 1970.
std::int64_t parse_iso8601_ms(std::string_view text);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_iso8601(const Clock& time_source = system_clock());

// Epoch milliseconds as UTC "YYYY-MM-DDTHH:MM:SSZ", milliseconds dropped; a
// time below 1 means now.
std::string iso_utc_timestamp(std::int64_t ms, const Clock& time_source = system_clock());

// The machine's local calendar date of epoch milliseconds as "YYYY-MM-DD"; a
// time below 1 means now.
std::string local_date(std::int64_t ms, const Clock& time_source = system_clock());

// The UTC date of now minus whole days, as "YYYY-MM-DD".
std::string utc_date_days_back(int days, const Clock& time_source = system_clock());

}  // namespace kestrune
