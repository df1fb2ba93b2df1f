/*
 * Walks a broker's corporate-calendar JSON and collects its earnings dates as calendar rows.
 * Control passes from the document to an item, to an entry, to add_earnings_row, while
 * EarningsReplyContext carries the current ticker and description down and the row list to write
 * to. A reader that returns false ends the whole walk with a problem text, whereas a missing part
 * is only skipped.
 */
#include "scout/tradier_earnings_reply.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "scout/ascii_case.h"

namespace kestrune {
namespace {

std::string earnings_timing(std::string_view description) {
    const auto holds = [&](std::string_view words) { return description.find(words) != std::string_view::npos; };
    // The patterns are lower-case, so the description must be lowered beforehand. A text that
    // matches both groups gives "BMO", as this test comes first.
    if (holds("before market") || holds("pre-market")) return "BMO";
    if (holds("after market") || holds("after close")) return "AMC";
    return "";
}

// The dates of one calendar entry; false when the entry or its event has
// the wrong type.
bool read_calendar_entry(EarningsReplyContext& context, const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    // The context is reused, so without this an entry with no event would inherit the text of the
    // one before it.
    context.description.clear();
    if (const auto event = entry.find("event"); event != entry.end()) {
        if (!event->is_string()) return false;
        context.description = lower_ascii(event->get_ref<const std::string&>());
    }
    // A text shorter than the eight letters of "earnings" cannot hold the word. An entry about
    // something else is no error, so the walk goes on.
    if (context.description.size() < 8 || context.description.find("earnings") == std::string::npos) return true;
    // One entry gives two rows when both dates are present and fall on different days.
    for (const char* name : {"begin_date_time", "estimated_date_for_next_event"}) {
        const auto date = entry.find(name);
        if (date != entry.end() && date->is_string()) add_earnings_row(context, date->get_ref<const std::string&>());
    }
    return true;
}

// The entries of one reply item; false when the walk must end.
bool read_calendar_item(EarningsReplyContext& context, const nlohmann::json& item) {
    if (!item.is_object()) return false;
    context.ticker.clear();
    if (const auto request = item.find("request"); request != item.end()) {
        if (!request->is_string()) return false;
        context.ticker = upper_ascii(request->get_ref<const std::string&>());
    }
    const auto results = item.find("results");
    // An item with no ticker or no results array is passed over, and the next item is still read.
    if (context.ticker.empty() || results == item.end() || !results->is_array()) return true;
    for (const nlohmann::json& result : *results) {
        if (!result.is_object()) continue;
        const auto tables = result.find("tables");
        if (tables == result.end() || !tables->is_object()) continue;
        const auto calendars = tables->find("corporate_calendars");
        if (calendars == tables->end() || !calendars->is_array()) continue;
        for (const nlohmann::json& entry : *calendars) {
            if (!read_calendar_entry(context, entry)) return false;
        }
    }
    return true;
}

}  // namespace

void add_earnings_row(EarningsReplyContext& context, std::string_view date) {
    if (date.size() < 10 || date.starts_with("1970")) return;
    const std::string day(date.substr(0, 10));
    std::string key = context.ticker;
    key += '|';
    key += day;
    // "2025-01-30T16:00:00" and "2025-01-30" share one key for the same ticker, so the first gives
    // the row and its timing stands.
    if (!context.keys.insert(std::move(key)).second) return;
    CalendarEvent row;
    row.date = day;
    row.kind = "EARNINGS";
    row.symbol = context.ticker;
    row.when = earnings_timing(context.description);
    row.from_broker = true;
    context.rows->push_back(std::move(row));
}

TradierEarningsReply parse_tradier_earnings_calendar(std::string_view body) {
    TradierEarningsReply reply;
    // An empty body is read as an empty array, which gives no rows and no problem.
    nlohmann::json document = json_parse(body.empty() ? std::string_view("[]") : body);
    if (document.is_discarded()) {
        reply.json = false;
        reply.problem = "calendars reply is not JSON";
        return reply;
    }
    // A lone item is wrapped so that the loop meets a single form; iterating an object would visit
    // its member values instead.
    if (!document.is_array()) document = nlohmann::json::array({std::move(document)});
    EarningsReplyContext context;
    context.rows = &reply.rows;
    for (const nlohmann::json& item : document) {
        if (!read_calendar_item(context, item)) {
            reply.problem = "calendars reply has an unexpected shape";
            break;
        }
    }
    return reply;
}

}  // namespace kestrune
