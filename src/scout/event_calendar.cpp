/*
 * Turns events.json text and broker earnings into calendar rows and answers date questions about
 * them. Rows from both sources pass through EventCalendar::add, which normalises the texts, reads
 * the day number and files the row's position under its symbol or as market-wide. Queries then
 * compare day numbers, so month and year ends need no special care. load_events_file empties the
 * calendar, broker rows included, so merge_broker_earnings has to come after it.
 */
#include "scout/event_calendar.h"

#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "foundation/time/civil_time.h"
#include "foundation/time/exchange_calendar.h"
#include "foundation/time/time_text.h"
#include "scout/ascii_case.h"
#include "scout/calendar_dates.h"
#include "scout/first_json_value.h"
#include "signals/indicators/eastern_session.h"

namespace kestrune {
namespace {

// Reads an optional text member: false when it is there but no text.
bool read_text_member(const nlohmann::json& item, const char* name, std::string& out) {
    const auto member = item.find(name);
    // An absent member leaves out untouched, so a default the caller stored there survives.
    if (member == item.end()) return true;
    if (!member->is_string()) return false;
    out = member->get_ref<const std::string&>();
    return true;
}

// The row of one events.json object item; nothing when a member has the
// wrong type.
std::optional<CalendarEvent> event_from_object(const nlohmann::json& item, std::string_view default_kind) {
    CalendarEvent row;
    // "date" wins over "ymd" whenever it is present, even if its wrong type then rejects the row.
    // With neither, the date stays empty and add drops the row.
    if (item.contains("date")) {
        if (!read_text_member(item, "date", row.date)) return std::nullopt;
    } else if (!read_text_member(item, "ymd", row.date)) {
        return std::nullopt;
    }
    row.kind = std::string(default_kind);
    if (!read_text_member(item, "kind", row.kind) || !read_text_member(item, "symbol", row.symbol) ||
        !read_text_member(item, "when", row.when)) {
        return std::nullopt;
    }
    bool all_day = false;
    if (const auto member = item.find("all_day"); member != item.end()) {
        if (!member->is_boolean()) return std::nullopt;
        all_day = member->get<bool>();
    }
    // An explicit 0 to 1440 window covers minute 1439 and keeps add from putting in the kind's
    // default. Returning here also means "start" and "end" are not type-checked for an all-day
    // row.
    if (all_day) {
        row.start_minute = 0;
        row.end_minute = 1440;
        return row;
    }
    std::string start;
    std::string end;
    const bool has_start = item.contains("start");
    const bool has_end = item.contains("end");
    if (!read_text_member(item, "start", start) || !read_text_member(item, "end", end)) return std::nullopt;
    // An absent time stays -1, the mark by which add knows that a market-wide row needs its kind's
    // window.
    row.start_minute = has_start ? parse_hhmm_minutes(start) : -1;
    row.end_minute = has_end ? parse_hhmm_minutes(end) : -1;
    return row;
}

// Cutting the date makes "2025-05-01T16:00" and "2025-05-01" give the same key, "ABC|2025-05-01".
// A shorter date is taken whole.
std::string symbol_date_key(std::string_view symbol, std::string_view date) {
    std::string key(symbol);
    key += '|';
    key += date.substr(0, 10);
    return key;
}

}  // namespace

void EventCalendar::clear() {
    rows_.clear();
    market_wide_.clear();
    by_symbol_.clear();
}

void EventCalendar::add(CalendarEvent event) {
    event.symbol = upper_ascii(event.symbol);
    event.kind = upper_ascii(event.kind);
    event.when = upper_ascii(event.when);
    // One unset minute replaces both: a market-wide row with a start but no end loses its start to
    // the kind's window. The kind is upper-cased before this lookup.
    if (event.symbol.empty() && (event.start_minute < 0 || event.end_minute < 0)) {
        const MinuteWindow window = macro_event_window(event.kind);
        event.start_minute = window.start;
        event.end_minute = window.end;
    }
    // The length test precedes resize, which would otherwise pad a short date with null
    // characters.
    if (event.date.size() < 10) return;
    event.date.resize(10);
    event.day = calendar_day_number(event.date);
    rows_.push_back(std::move(event));
    index_row(rows_.size() - 1);
}

// Positions are stored rather than pointers because rows_ may reallocate as it grows. Erasing
// shifts positions, so reindex must follow an erase.
void EventCalendar::index_row(std::size_t row) {
    const CalendarEvent& event = rows_[row];
    if (event.symbol.empty()) {
        market_wide_.push_back(row);
    } else {
        by_symbol_[event.symbol].push_back(row);
    }
}

void EventCalendar::reindex() {
    market_wide_.clear();
    by_symbol_.clear();
    for (std::size_t row = 0; row < rows_.size(); ++row) index_row(row);
}

void add_calendar_event(EventCalendar& calendar, CalendarEvent event) { calendar.add(std::move(event)); }

bool parse_calendar_item(EventCalendar& calendar, const nlohmann::json& items, std::string_view default_kind) {
    // A value that is no array counts as empty, not as an error, so load_events_file goes on to
    // the next member.
    if (!items.is_array()) return true;
    for (const nlohmann::json& item : items) {
        CalendarEvent row;
        if (item.is_string()) {
            row.date = item.get_ref<const std::string&>();
            row.kind = std::string(default_kind);
        } else if (item.is_object()) {
            std::optional<CalendarEvent> read = event_from_object(item, default_kind);
            if (!read) return false;
            row = std::move(*read);
        }
        // Any other item has no date and is dropped by add.
        calendar.add(std::move(row));
    }
    return true;
}

void EventCalendar::load_events_file(const std::string& path) {
    // Clearing comes first, so an unreadable or unparsable file leaves an empty calendar rather
    // than the old rows.
    clear();
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return;
    const std::optional<nlohmann::json> document = first_json_value(text.value());
    if (!document) return;
    if (document->is_array()) {
        parse_calendar_item(*this, *document, "FOMC");
        return;
    }
    if (!document->is_object()) return;
    // This order, not the file's, decides the row order and what an early end loses: a wrongly
    // typed member in a "cpi" row also skips "nfp", "earnings" and "events". Rows under "events"
    // without a kind become FOMC.
    static constexpr std::pair<const char*, const char*> kMembers[] = {
        {"fomc", "FOMC"}, {"cpi", "CPI"}, {"nfp", "NFP"}, {"earnings", "EARNINGS"}, {"events", "FOMC"}};
    for (const auto& [name, kind] : kMembers) {
        const auto member = document->find(name);
        if (member == document->end()) continue;
        if (!parse_calendar_item(*this, *member, kind)) return;
    }
}

void EventCalendar::merge_broker_earnings(std::vector<CalendarEvent> rows) {
    // The old broker rows go before the held keys are gathered; otherwise they would block their
    // own replacements.
    std::erase_if(rows_, [](const CalendarEvent& event) { return event.from_broker; });
    reindex();
    std::unordered_set<std::string> held;
    for (const CalendarEvent& event : rows_) {
        if (!event.symbol.empty()) held.insert(symbol_date_key(event.symbol, event.date));
    }
    // The set is not extended while adding: two given rows of one key both
    // stay, as the cache holds them.
    for (CalendarEvent& row : rows) {
        row.from_broker = true;
        // The given row has not been through add yet, so its symbol is upper-cased here to match
        // the stored keys.
        if (held.contains(symbol_date_key(upper_ascii(row.symbol), row.date))) continue;
        add(std::move(row));
    }
}

bool EventCalendar::in_event_blackout(std::string_view symbol, std::string_view today, int minute) const {
    const std::optional<std::int64_t> today_day = calendar_day_number(today);
    if (!today_day) return false;
    for (const std::size_t row : market_wide_) {
        const CalendarEvent& event = rows_[row];
        // A row without a day differs from today's value and is skipped. The window is half-open:
        // with 510 to 540, minute 510 is blocked and 540 is not.
        if (event.day != today_day) continue;
        if (minute < 0 || (event.start_minute <= minute && minute < event.end_minute)) return true;
    }
    // index_row files rows without a symbol elsewhere, so an empty symbol finds nothing here.
    const auto own = by_symbol_.find(upper_ascii(symbol));
    if (own == by_symbol_.end()) return false;
    for (const std::size_t row : own->second) {
        const CalendarEvent& event = rows_[row];
        if (!event.day) continue;
        const std::int64_t d = *event.day - *today_day;
        // This counts calendar days: on a Friday, a Monday report is 3 days off and does not block
        // here, while earnings_before_next_session does look across the weekend.
        if (d == 1) return true;
        // A "BMO" report stops blocking at the open; other or missing timing blocks the whole day.
        // A minute of -1 lies before the open, so it blocks too.
        if (d == 0 && (event.when != "BMO" || minute < kRegularOpenMinute)) return true;
    }
    return false;
}

bool EventCalendar::event_within_3_days(std::string_view symbol, std::string_view today) const {
    const std::optional<std::int64_t> today_day = calendar_day_number(today);
    if (!today_day) return false;
    // Neither the minute nor the report's timing matters here: an event earlier today still counts
    // as 0 days ahead.
    auto near = [&](const CalendarEvent& event) {
        if (!event.day) return false;
        const std::int64_t d = *event.day - *today_day;
        return d >= 0 && d <= 3;
    };
    for (const std::size_t row : market_wide_) {
        if (near(rows_[row])) return true;
    }
    const auto own = by_symbol_.find(upper_ascii(symbol));
    if (own == by_symbol_.end()) return false;
    for (const std::size_t row : own->second) {
        if (near(rows_[row])) return true;
    }
    return false;
}

int next_session_horizon(std::string_view today) {
    const std::optional<CalendarDate> date = parse_ymd(today);
    if (!date) return 1;
    const std::int64_t first = days_from_civil(date->year, date->month, date->day);
    // Today itself is not tested. From a Friday, k = 1 and 2 fall on the weekend and Monday gives
    // 3, or Tuesday 4 when Monday is a holiday.
    for (int k = 1; k <= 10; ++k) {
        const std::int64_t day = first + k;
        const int weekday = weekday_from_days(day);
        if (weekday == kSunday || weekday == kSaturday) continue;
        const CivilTime civil = civil_from_seconds(day * kSecondsPerDay);
        if (!is_exchange_holiday(static_cast<int>(civil.year), civil.month, civil.day)) return k;
    }
    return 1;
}

bool EventCalendar::earnings_before_next_session(std::string_view symbol, std::string_view today) const {
    const std::optional<std::int64_t> today_day = calendar_day_number(today);
    if (!today_day) return false;
    const auto own = by_symbol_.find(upper_ascii(symbol));
    if (own == by_symbol_.end()) return false;
    const int horizon = next_session_horizon(today);
    for (const std::size_t row : own->second) {
        const CalendarEvent& event = rows_[row];
        if (!event.day) continue;
        const std::int64_t d = *event.day - *today_day;
        // Unknown timing counts as a risk on both sides: today's report may follow the close, and
        // a later one may precede the open. On a Friday with horizon 3, a Monday "BMO" or untimed
        // report matches, a Monday "AMC" one does not.
        if (d == 0 && event.when != "BMO") return true;
        if (d >= 1 && d <= horizon && event.when != "AMC") return true;
    }
    return false;
}

}  // namespace kestrune
