#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

// One row of the events calendar: a market-wide event (no symbol) or one
// symbol's earnings report.
struct CalendarEvent {
    std::string date;  // "YYYY-MM-DD"; exactly 10 characters once added
    std::string kind;  // upper case: "FOMC", "CPI", ..., "EARNINGS" or any word of events.json
    std::string symbol;  // upper case; "" for a market-wide event
    std::int32_t start_minute = -1;  // Eastern minute the window opens; -1 unset
    std::int32_t end_minute = -1;    // Eastern minute the window has closed; -1 unset
    std::string when;                // upper case: "BMO", "AMC" or anything else, usually ""
    bool from_broker = false;        // from the earnings cache or the broker, replaced as one group
    // The date's day number, read once when the row is added; nothing when
    // the date is no date (such a row never answers a query).
    std::optional<std::int64_t> day;
};

// The desk's events calendar: rows in insertion order, duplicates allowed.
// Loaded before the desk worker starts and afterwards used on that thread
// alone, so it has no lock.
class EventCalendar {
public:
    const std::vector<CalendarEvent>& rows() const { return rows_; }
    bool empty() const { return rows_.empty(); }
    std::size_t size() const { return rows_.size(); }
    void clear();

    // Normalises the row (upper-cased texts, the kind's default window for a
    // market-wide row without one, the date cut to 10 characters and its day
    // read) and appends it; a date shorter than 10 characters drops it.
    void add(CalendarEvent event);

    // Empties the calendar and fills it from one events.json. A member of
    // the wrong type ends the reading there, keeping the rows before it.
    void load_events_file(const std::string& path);

    // Replaces the broker rows by the given earnings rows, leaving out those
    // whose symbol and date an events.json row already has.
    void merge_broker_earnings(std::vector<CalendarEvent> rows);

    // An entry now falls in an event's blackout: a market-wide event today
    // inside its window (any minute when the minute is -1), or the symbol's
    // earnings tomorrow, today after the open, or today before 09:30 when
    // they come before the open.
    bool in_event_blackout(std::string_view symbol, std::string_view today, int minute) const;
    // A market-wide event or the symbol's earnings 0 to 3 days ahead.
    bool event_within_3_days(std::string_view symbol, std::string_view today) const;
    // The symbol reports before the next trading session opens: after the
    // close today, or before the open of any day up to the next trading day.
    bool earnings_before_next_session(std::string_view symbol, std::string_view today) const;

private:
    // Rows answer queries through these, so a query looks at the market-wide
    // rows and the symbol's own rather than at every symbol's reports.
    void index_row(std::size_t row);
    void reindex();

    std::vector<CalendarEvent> rows_;
    std::vector<std::size_t> market_wide_;                                  // rows without a symbol
    std::unordered_map<std::string, std::vector<std::size_t>> by_symbol_;  // rows of each symbol
};

// add of the row to the calendar.
void add_calendar_event(EventCalendar& calendar, CalendarEvent event);

// The rows of one events.json array, each with the array's default kind
// unless it names its own; nothing when the value is no array. False when a
// member of the wrong type ended the walk (the rows before it stay).
bool parse_calendar_item(EventCalendar& calendar, const nlohmann::json& items, std::string_view default_kind);

// The day after `today` (a date text) on which the exchange next trades,
// counted in days (1 to 10); 1 when today is no date or none lies within 10.
int next_session_horizon(std::string_view today);

}  // namespace kestrune
