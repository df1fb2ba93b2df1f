/*
 * Keeps the desk's event calendar supplied with earnings dates. On Alpaca each refresh reloads the
 * events file and the earnings cache from disk. Otherwise it asks Tradier in batches, merges the
 * replies into the cache file and hands the merged rows to the calendar. Two pieces of state hold
 * back repeated requests: the key of the last complete refresh, and the time of the last attempt.
 * The key is stored only when no batch failed, so a partial result is used at once but still asked
 * for again.
 */
#include "scout/earnings_refresher.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "scout/calendar_dates.h"
#include "scout/earnings_cache.h"
#include "scout/folder_path.h"
#include "scout/tradier_earnings_reply.h"

namespace kestrune {
namespace {

bool has_symbol_row(const EventCalendar& calendar) {
    return std::any_of(calendar.rows().begin(), calendar.rows().end(),
                       [](const CalendarEvent& event) { return !event.symbol.empty(); });
}

// What the batches of one refresh gave.
struct BatchOutcome {
    std::vector<CalendarEvent> fresh;
    int answered = 0;  // batches whose reply was JSON
    int failed = 0;    // batches that failed or were not wholly read
    std::string last_error;
};

// Asks for the symbols in consecutive slices, the last one possibly shorter: were the batch size
// 10, 25 symbols would go as 10, 10 and 5. A failed batch does not stop the ones after it, and
// last_error keeps only the latest problem.
BatchOutcome fetch_batches(const std::vector<std::string>& symbols, const EarningsFetch& fetch) {
    BatchOutcome outcome;
    for (std::size_t first = 0; first < symbols.size(); first += kEarningsBatchSymbols) {
        const std::size_t last = std::min(symbols.size(), first + kEarningsBatchSymbols);
        const std::vector<std::string> batch(symbols.begin() + static_cast<std::ptrdiff_t>(first),
                                             symbols.begin() + static_cast<std::ptrdiff_t>(last));
        // Checked per batch, so without a token each batch counts as failed and no request is
        // sent.
        if (!fetch.has_credentials()) {
            ++outcome.failed;
            outcome.last_error = "No Tradier token for the earnings calendar";
            continue;
        }
        const Result<std::string> body = fetch.corporate_calendars(batch);
        if (!body.ok()) {
            ++outcome.failed;
            outcome.last_error = body.error();
            continue;
        }
        TradierEarningsReply reply = parse_tradier_earnings_calendar(body.value());
        // No continue here: a reply can be JSON and still have a problem. Such a batch counts as
        // both failed and answered, and the rows that could be read are kept.
        if (!reply.problem.empty()) {
            ++outcome.failed;
            outcome.last_error = reply.problem;
        }
        if (!reply.json) continue;
        ++outcome.answered;
        outcome.fresh.insert(outcome.fresh.end(), std::make_move_iterator(reply.rows.begin()),
                             std::make_move_iterator(reply.rows.end()));
    }
    return outcome;
}

}  // namespace

// Lists the events file candidates in order of preference: the data folder, the program's folder
// when known, then a relative path that depends on the working folder. The earnings cache has a
// single place, beside the first candidate.
CalendarFiles calendar_files(std::string_view data_folder, std::string_view exe_folder) {
    CalendarFiles files;
    files.events.push_back(path_in_folder(data_folder.empty() ? "./" : data_folder, "events.json"));
    if (!exe_folder.empty()) files.events.push_back(path_in_folder(exe_folder, "bin/events.json"));
    files.events.emplace_back("bin/events.json");
    files.earnings = path_in_folder(data_folder.empty() ? "./" : data_folder, "earnings.json");
    return files;
}

std::string events_source_note(const std::string& source) {
    if (source.empty()) return "Events calendar: no events file read";
    std::string note = "Events calendar: read ";
    note += source;
    return note;
}

// Tries the events files in order and stops at the first after which the calendar has rows. The
// cached earnings are merged in whether or not one was found, so an empty return value means no
// events file, not an empty calendar.
std::string load_desk_calendar(EventCalendar& calendar, const CalendarFiles& files) {
    std::string source;
    for (const std::string& path : files.events) {
        calendar.load_events_file(path);
        if (!calendar.empty()) {
            source = path;
            break;
        }
    }
    calendar.merge_broker_earnings(read_earnings_cache(files.earnings));
    return source;
}

// Runs the cheap checks first and reaches the network only when the day or the symbol set differs
// from the last complete refresh and the retry wait is over. The Alpaca branch leaves before the
// key and the attempt time are looked at, so it neither waits nor changes them.
void EarningsRefresher::refresh(EventCalendar& calendar, std::vector<std::string> symbols, const std::string& today,
                                CalendarBroker broker, const EarningsFetch& fetch) {
    if (symbols.empty() || today.size() < 10) return;
    if (broker == CalendarBroker::alpaca) {
        reload_files(calendar);
        return;
    }
    // Sorted so that the same symbols in another order build the same key, such as
    // "2025-05-01,AAPL,MSFT", and cause no new fetch.
    std::sort(symbols.begin(), symbols.end());
    std::string key = today;
    for (const std::string& symbol : symbols) {
        key += ',';
        key += symbol;
    }
    if (key == key_) return;
    const std::int64_t now = steady_.now_ms();
    // The wait also applies after a complete refresh: a symbol added shortly afterwards is asked
    // for only once kEarningsRetryMs has passed since that attempt.
    if (attempted_at_ms_ && now - *attempted_at_ms_ < kEarningsRetryMs) return;
    attempted_at_ms_ = now;
    fetch_from_tradier(calendar, symbols, today, std::move(key), fetch);
}

void EarningsRefresher::reload_files(EventCalendar& calendar) {
    const std::string source = load_desk_calendar(calendar, files_);
    if (source != events_source_) {
        // Named whenever it changes, so a file that appears in the working
        // folder cannot steer blackouts unseen.
        log_info("ENGINE", events_source_note(source));
        events_source_ = source;
    }
    // The note below is logged once per refresher, though the files are reloaded on each call.
    if (alpaca_note_logged_) return;
    alpaca_note_logged_ = true;
    log_info("ENGINE", has_symbol_row(calendar)
                           ? "Earnings calendar uses events.json while Alpaca is the broker."
                           : "No earnings dates loaded. Swing flatten has nothing to read on Alpaca.");
}

void EarningsRefresher::fetch_from_tradier(EventCalendar& calendar, const std::vector<std::string>& symbols,
                                           const std::string& today, std::string key, const EarningsFetch& fetch) {
    const BatchOutcome outcome = fetch_batches(symbols, fetch);
    // A refresh a stop cut short says nothing and is no attempt: the next
    // start asks again.
    if (scoped_request_cancelled()) {
        attempted_at_ms_.reset();
        return;
    }
    // With no usable reply, the cache file and the calendar stay as they are. The key is not
    // stored, but the attempt time stays set, so the next try comes after the retry wait.
    if (outcome.answered == 0) {
        std::string note = "Earnings calendar unavailable (";
        note += outcome.last_error;
        note += ") - only events.json earnings apply";
        log_info("ENGINE", std::move(note));
        return;
    }
    // Merging with the cache on disk keeps the earlier dates of symbols whose batch failed.
    // Pruning comes last so that it covers fresh rows as well as cached ones.
    std::vector<CalendarEvent> merged =
        prune_past_earnings(merge_earnings_rows(read_earnings_cache(files_.earnings), outcome.fresh), today);
    // A failed write leaves the old cache whole; the calendar still updates.
    (void)write_earnings_cache(files_.earnings, merged);
    const auto upcoming = std::count_if(merged.begin(), merged.end(), [&](const CalendarEvent& row) {
        const std::int32_t d = days_between_dates(row.date, today);
        // Today and the fourteenth day both count; the sentinel for an unreadable date is negative
        // and does not.
        return d >= 0 && d <= 14;
    });
    // Taken before the rows are moved into the calendar, after which merged can no longer be
    // relied on for its size.
    const std::size_t cached = merged.size();
    calendar.merge_broker_earnings(std::move(merged));
    std::string summary = "Earnings calendar: ";
    summary += std::to_string(cached);
    summary += " report dates cached, ";
    summary += std::to_string(upcoming);
    summary += " in the next 14 days";
    log_info("ENGINE", std::move(summary));
    if (outcome.failed > 0) {
        // A date hidden by a failed request could leave a swing lot through
        // a report: the key stays unstored so the next attempt asks again.
        std::string note = "Earnings calendar: ";
        note += std::to_string(outcome.failed);
        note += " of the requests failed (";
        note += outcome.last_error;
        note += ") - asking again in 10 minutes";
        log_info("ENGINE", std::move(note));
        return;
    }
    // Reached only when every batch succeeded; from here on the same day and symbols return early
    // in refresh.
    key_ = std::move(key);
}

// Both callbacks hold the client by reference, so it must outlive the returned object and every
// copy of it.
EarningsFetch tradier_earnings_fetch(TradierClient& client) {
    return EarningsFetch{[&client] { return client.has_credentials(); },
                         [&client](const std::vector<std::string>& batch) {
                             return client.corporate_calendars(batch);
                         }};
}

}  // namespace kestrune
