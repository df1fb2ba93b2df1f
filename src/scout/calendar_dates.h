#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "foundation/time/time_text.h"

namespace kestrune {

// The day difference of two texts of which one is no date.
inline constexpr std::int32_t kNoDayDifference = std::numeric_limits<std::int32_t>::min();

// "YYYY-MM-DD" of the events calendar: the numbers at characters 1-4, 6-7
// and 9-10 (separators not looked at; no digits read as 0), year from 1900,
// month 1-12, day 1-31 whatever the month's length.
std::optional<CalendarDate> parse_calendar_date(std::string_view text);

// The date's day number (days since 1970-01-01; a day past the month's end
// counts on into the next month), or nothing when it does not parse.
std::optional<std::int64_t> calendar_day_number(std::string_view text);

// Whole days from b to a (a - b), or kNoDayDifference when either is no date.
std::int32_t days_between_dates(std::string_view a, std::string_view b);

// "H:MM" or "HH:MM" as minutes of the day, 24:00 being 1440; -1 when shorter
// than 4 characters, without ':', or when either number is missing or out of
// range (hours 0-24, minutes 0-59).
std::int32_t parse_hhmm_minutes(std::string_view text);

// An Eastern window of minutes of the day: start <= minute < end.
struct MinuteWindow {
    std::int32_t start = -1;
    std::int32_t end = -1;
};

// The default window of a market-wide event kind (any case): economic
// releases 08:20-10:00, FOMC 13:45-15:00, anything else the whole day.
MinuteWindow macro_event_window(std::string_view kind);

}  // namespace kestrune
