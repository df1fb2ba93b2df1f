#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "market/tradier/tradier_client.h"
#include "scout/event_calendar.h"

namespace kestrune {

// The broker the desk routes to, as far as the calendar cares.
enum class CalendarBroker { tradier, alpaca };

// Where the calendar's files lie. The events files are tried in this order
// until one gives rows; the working folder's comes last, so a stray file
// there never outranks the desk's own.
struct CalendarFiles {
    std::vector<std::string> events;
    std::string earnings;  // earnings.json in the data folder
};

// events.json in the data folder, bin/events.json beside the program (when
// its folder is known), then bin/events.json in the working folder.
CalendarFiles calendar_files(std::string_view data_folder, std::string_view exe_folder);

// Fills the calendar from the first events file that gives rows, then merges
// the earnings cache in; the events file used, "" when none gave rows.
std::string load_desk_calendar(EventCalendar& calendar, const CalendarFiles& files);

// The "ENGINE" line that names the events file load_desk_calendar used, so
// a file in the working folder never steers blackouts unseen. The desk logs
// it after its start-up load; the refresher whenever the file changes.
std::string events_source_note(const std::string& source);

// The broker's corporate calendars, as the Tradier client serves them.
struct EarningsFetch {
    std::function<bool()> has_credentials;
    std::function<Result<std::string>(const std::vector<std::string>&)> corporate_calendars;
};

EarningsFetch tradier_earnings_fetch(TradierClient& client);

// Tradier asks for this many symbols at once.
inline constexpr std::size_t kEarningsBatchSymbols = 25;
// A refresh is attempted at most this often.
inline constexpr std::int64_t kEarningsRetryMs = 600'000;

// Keeps the events calendar current once per desk pass: under Alpaca it
// reloads the two files; under Tradier it fetches the symbols' report dates
// when the date or the symbols changed, at most every 10 minutes, caches
// them in earnings.json and replaces the calendar's broker rows. Everything
// it does is logged on "ENGINE", save a refresh the desk's stop cut short.
// Used on the desk worker thread alone.
class EarningsRefresher {
public:
    EarningsRefresher(CalendarFiles files, Clock& steady) : files_(std::move(files)), steady_(steady) {}

    // today: the market clock's date, "" when it has fewer than 10 characters.
    void refresh(EventCalendar& calendar, std::vector<std::string> symbols, const std::string& today,
                 CalendarBroker broker, const EarningsFetch& fetch);

    // The date and symbols of the last refresh in which every request
    // succeeded; "" before it.
    const std::string& key() const { return key_; }

private:
    void reload_files(EventCalendar& calendar);
    void fetch_from_tradier(EventCalendar& calendar, const std::vector<std::string>& symbols,
                            const std::string& today, std::string key, const EarningsFetch& fetch);

    CalendarFiles files_;
    Clock& steady_;
    std::string key_;
    std::optional<std::int64_t> attempted_at_ms_;  // steady time of the last Tradier attempt
    bool alpaca_note_logged_ = false;
    std::optional<std::string> events_source_;  // the events file last reported
};

}  // namespace kestrune
