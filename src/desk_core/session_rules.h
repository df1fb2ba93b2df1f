#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// True unless the market text is exactly "open".
bool market_not_open(std::string_view market);

// The Eastern hour and minute of the market clock's time stamp (seconds, or
// milliseconds past 1e11; now when unset). False when the time gives no
// Eastern date.
bool eastern_hour_minute(const MarketClock& market, int& hour, int& minute,
                         const Clock& time_source = system_clock());

// 15:40 Eastern or later: no new day entries.
bool after_day_entry_cutoff(int hour, int minute);

// Both times set and on one US Eastern calendar date.
bool same_market_day(std::int64_t a_ms, std::int64_t b_ms);

// A same-day exit as the pattern-day-trade hold weighs it.
struct SameDayExit {
    std::int64_t entry_ms = 0;
    std::int64_t now_ms = 0;
    std::string_view reason;
    std::int32_t side = 1;  // the row's side: 2 for a short lot
    double exit_price = 0;  // the price the exit trades into
    double avg_price = 0;   // the lot's average cost
    double stop_price = 0;  // the desk's stop for the lot; not above 0: none
};

// Whether pattern-day-trade protection holds a discretionary exit of shares
// bought today: only a profit take is held. Stops that protect the position,
// the close flatten and a lost permission always go, and so does any exit
// at or through the stop or at a loss, whatever its reason says (a location
// ratchet replaces the trail's reason); a scale-out in profit is held even
// though its text says "stop". An exit whose price or cost is unknown is a
// possible loss and goes.
bool pdt_holds_exit(bool enable_pdt_protection, const SameDayExit& exit);

// The start times of the two latest trigger bars; 0 for a bar not there.
struct LatestBarStarts {
    std::int64_t latest_ms = 0;
    std::int64_t previous_ms = 0;
};

// No trigger bar has closed since the entry: the entry is not older than the
// latest bar's close (its start plus one bar length, known when the previous
// bar's start is), else its start.
bool no_bar_closed_since_entry(std::int64_t entry_ms, const LatestBarStarts& bars);

// The last n bars in order; all when n is at least their count; none for n
// below 1.
std::vector<Bar> last_bars(const std::vector<Bar>& bars, int n);

// Days of 1-minute bars asked of the broker's REST history: the free Alpaca
// feed serves 10, every other feed 20.
int minute_history_lookback(std::string_view broker);

}  // namespace kestrune
