#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scout/event_calendar.h"

namespace kestrune {

// A cached report this many days before today can answer no query any more
// and is not written back.
inline constexpr int kEarningsKeptDays = 30;

// The rows of earnings.json: its objects with a date of at least 10
// characters and a symbol, as upper-cased broker earnings rows. Empty when
// the file is missing, unreadable, not JSON or no array; a member of the
// wrong type ends the reading with the rows before it.
std::vector<CalendarEvent> read_earnings_cache(const std::string& path);

// Replaces earnings.json whole (staged and renamed, never torn) with one
// object per row ("date" cut to 10 characters, "symbol", "when"), indented by
// one blank, "[]" when empty; whether it was written.
bool write_earnings_cache(const std::string& path, const std::vector<CalendarEvent>& rows);

// The cached rows without those a fresh fetch replaces (rows of a freshly
// fetched symbol less than 21 days before its earliest fresh date, or
// undated), plus the fresh rows; sorted by symbol, then date.
std::vector<CalendarEvent> merge_earnings_rows(std::vector<CalendarEvent> cached,
                                               const std::vector<CalendarEvent>& fresh);

// The rows without those dated more than kEarningsKeptDays before today or
// undated; all of them when today is no date.
std::vector<CalendarEvent> prune_past_earnings(std::vector<CalendarEvent> rows, std::string_view today);

}  // namespace kestrune
