#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"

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

// "YYYY-MM-DD": year from characters 0-3, month 5-6, day 8-9 (the separators
// are not examined). Needs year >= 2000, month 1-12, day 1-31.
std::optional<CalendarDate> parse_ymd(std::string_view text);

// "H:MM" or "HH:MM": up to two characters either side of the first ':'.
// Needs hour 0-23 and minute 0-59.
std::optional<HourMinute> parse_hhmm(std::string_view text);

// "YYYY-MM-DD" optionally followed by "THH:MM..." read as Eastern wall time;
// epoch seconds, 0 when the date, or a time after 'T', does not read.
std::int64_t parse_eastern_datetime(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction (milliseconds) and zone
// ("Z" or "+HH:MM"/"-HH:MM"); epoch milliseconds, 0 on failure.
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
