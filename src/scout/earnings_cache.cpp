/*
 * Keeps broker earnings dates in a JSON file between runs and works out which of them survive a
 * new fetch. A refresh reads the cached rows, merges the fresh ones over them, prunes old reports
 * and writes the result back. Merging and pruning work only on the rows handed to them; the file
 * is touched by the read and write functions alone.
 */
#include "scout/earnings_cache.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "scout/ascii_case.h"
#include "scout/calendar_dates.h"
#include "scout/first_json_value.h"

namespace kestrune {
namespace {

// Reads an optional text member into out ("" when absent); false when it
// holds something else.
bool cache_text(const nlohmann::json& item, const char* name, std::string& out) {
    const auto member = item.find(name);
    if (member == item.end()) return true;
    if (!member->is_string()) return false;
    out = member->get_ref<const std::string&>();
    return true;
}

}  // namespace

std::vector<CalendarEvent> read_earnings_cache(const std::string& path) {
    std::vector<CalendarEvent> rows;
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return rows;
    const std::optional<nlohmann::json> document = first_json_value(text.value());
    if (!document || !document->is_array()) return rows;
    for (const nlohmann::json& item : *document) {
        if (!item.is_object()) continue;
        CalendarEvent row;
        // An absent member reads as "" and only costs its own row at the check below, whereas a
        // present member that is not text, null included, ends the whole reading.
        if (!cache_text(item, "date", row.date) || !cache_text(item, "symbol", row.symbol) ||
            !cache_text(item, "when", row.when)) {
            return rows;
        }
        row.symbol = upper_ascii(row.symbol);
        row.when = upper_ascii(row.when);
        row.kind = "EARNINGS";
        row.from_broker = true;
        if (row.date.size() >= 10 && !row.symbol.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

bool write_earnings_cache(const std::string& path, const std::vector<CalendarEvent>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const CalendarEvent& row : rows) {
        // Kind and broker origin are not written, since reading sets both again for every row.
        list.push_back({{"date", row.date.substr(0, 10)}, {"symbol", row.symbol}, {"when", row.when}});
    }
    return write_file_atomic(path, json_dump(list, 1)).ok();
}

std::vector<CalendarEvent> merge_earnings_rows(std::vector<CalendarEvent> cached,
                                               const std::vector<CalendarEvent>& fresh) {
    std::map<std::string, std::string> earliest;  // symbol -> its smallest fresh date
    for (const CalendarEvent& row : fresh) {
        const auto [at, added] = earliest.emplace(upper_ascii(row.symbol), row.date);
        // Dates are compared as text, which for "YYYY-MM-DD" is also their order in time.
        if (!added && row.date < at->second) at->second = row.date;
    }
    std::erase_if(cached, [&](const CalendarEvent& row) {
        const auto at = earliest.find(upper_ascii(row.symbol));
        // With an earliest fresh date of 2025-05-20, a cached 2025-05-01 is 19 days before it and
        // goes, as an older estimate of the same report; 2025-02-20 is 89 days before and stays.
        // Cached dates after the fresh one give a negative difference and go too, as does a pair
        // with an unreadable date.
        return at != earliest.end() && days_between_dates(at->second, row.date) < 21;
    });
    cached.insert(cached.end(), fresh.begin(), fresh.end());
    std::stable_sort(cached.begin(), cached.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
        return std::tie(a.symbol, a.date) < std::tie(b.symbol, b.date);
    });
    return cached;
}

std::vector<CalendarEvent> prune_past_earnings(std::vector<CalendarEvent> rows, std::string_view today) {
    // Without this check an unreadable today would make every difference the sentinel and erase
    // all rows.
    if (!calendar_day_number(today)) return rows;
    std::erase_if(rows, [&](const CalendarEvent& row) {
        return days_between_dates(row.date, today) < -kEarningsKeptDays;
    });
    return rows;
}

}  // namespace kestrune
