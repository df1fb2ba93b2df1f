/*
 * Answers session questions from the arguments alone, plus a time source where the market clock
 * needs one; nothing is kept between calls. Times are compared as US Eastern dates or as epoch
 * milliseconds, and a missing one yields false. The same-day test gates the pattern-day-trade
 * hold, so an exit whose entry time is unset is not held.
 */
#include "desk_core/session_rules.h"

#include <initializer_list>

#include "desk_core/desk_values.h"
#include "desk_core/stop_rules.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {

bool market_not_open(std::string_view market) { return market != "open"; }

bool eastern_hour_minute(const MarketClock& market, int& hour, int& minute, const Clock& time_source) {
    const std::int64_t seconds = market.timestamp_seconds(time_source);
    const EasternTime eastern = eastern_parts(seconds * 1000);
    // On failure hour and minute keep the caller's values, so check the result before using them.
    if (eastern.year <= 0) return false;
    hour = eastern.hour;
    minute = eastern.minute;
    return true;
}

bool after_day_entry_cutoff(int hour, int minute) { return hour > 15 || (hour == 15 && minute > 39); }

bool same_market_day(std::int64_t a_ms, std::int64_t b_ms) {
    if (a_ms < 1 || b_ms < 1) return false;
    const int a_day = eastern_yyyymmdd(a_ms);
    // Without the zero test, two times that both give no date would compare equal.
    return a_day != 0 && a_day == eastern_yyyymmdd(b_ms);
}

bool pdt_holds_exit(bool enable_pdt_protection, const SameDayExit& exit) {
    if (!enable_pdt_protection || !same_market_day(exit.entry_ms, exit.now_ms)) return false;
    const std::string_view reason = exit.reason;
    // Runs before the scale test below, so a reason holding both "trail stop" and "scale" still
    // goes.
    for (std::string_view always_goes : {"trail stop", "flatten into close", "permission died", "strategy exit"}) {
        if (reason.find(always_goes) != std::string_view::npos) return false;
    }
    const bool stop = reason.find("stop") != std::string_view::npos;
    const bool scale = reason.find("scale") != std::string_view::npos;
    if (stop && !scale) return false;
    // Only a profit take waits for tomorrow: an exit at a loss, or one the
    // price already took to the stop, leaves now.
    const double price = exit.exit_price;
    if (!value_is_set(price) || !value_is_set(exit.avg_price)) return false;
    const bool profit = exit.side == 2 ? price < exit.avg_price : price > exit.avg_price;
    return profit && !stop_hit(exit.side, price, exit.stop_price);
}

bool no_bar_closed_since_entry(std::int64_t entry_ms, const LatestBarStarts& bars) {
    const std::int64_t latest_bar_ms = bars.latest_ms;
    const std::int64_t previous_bar_ms = bars.previous_ms;
    if (entry_ms <= 0 || latest_bar_ms <= 0) return false;
    // With bars starting at 300000 and 600000, the latest closes at 900000: an entry then gives
    // 300000 >= 300000, true; one millisecond earlier gives false.
    if (previous_bar_ms > 0 && previous_bar_ms < latest_bar_ms) {
        // entry >= latest + (latest - previous), written so it cannot overflow.
        return entry_ms - latest_bar_ms >= latest_bar_ms - previous_bar_ms;
    }
    return entry_ms >= latest_bar_ms;
}

std::vector<Bar> last_bars(const std::vector<Bar>& bars, int n) {
    if (n < 1) return {};
    // Must precede the subtraction below, which would otherwise step before the first bar.
    if (static_cast<std::size_t>(n) >= bars.size()) return bars;
    return std::vector<Bar>(bars.end() - n, bars.end());
}

int minute_history_lookback(std::string_view broker) { return broker == "alpaca" ? 10 : 20; }

}  // namespace kestrune
