#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scout/event_calendar.h"

namespace kestrune {

// What one corporate-calendar reply gave.
struct TradierEarningsReply {
    std::vector<CalendarEvent> rows;  // the earnings rows found, in reply order
    // "" when the whole reply was read; else why it was not (the rows found
    // before the problem are kept).
    std::string problem;
    bool json = true;  // the body was JSON at all
};

// The state of one reply's walk that add_earnings_row reads and extends.
struct EarningsReplyContext {
    std::unordered_set<std::string> keys;  // symbol|date already added from this reply
    std::string ticker;                    // the item's "request", upper-cased
    std::string description;               // the entry's "event", lower-cased
    std::vector<CalendarEvent>* rows = nullptr;
};

// Adds one broker earnings row for the context's ticker on the date's first
// 10 characters, timed by the description ("BMO" for before market or
// pre-market, else "AMC" for after market or after close); dates shorter
// than 10 characters, dated 1970 (the service's "none"), or already added
// from this reply are ignored.
void add_earnings_row(EarningsReplyContext& context, std::string_view date);

// The earnings rows of a Tradier corporate-calendar reply body: an array of
// items or one item, each answering its "request" ticker with calendar
// entries; entries whose event mentions earnings give rows from their begin
// and estimated dates.
TradierEarningsReply parse_tradier_earnings_calendar(std::string_view body);

}  // namespace kestrune
