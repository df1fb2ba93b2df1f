/*
 * Decides whether a named exit rule fires on the last bar and supplies the price behind the
 * level-based kinds. exit_rule_hit checks the bar count once, then hands the bars to one helper
 * per kind; helpers that read the last two closes rely on that check. The decision always rests on
 * closes, so a wick through a level does not fire a rule. A level or target of 0 means unknown and
 * keeps the rule silent.
 */
#include "signals/books/exit_kinds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/time/eastern_time.h"
#include "signals/books/playbooks.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/opening_range.h"
#include "signals/indicators/session_indicators.h"

namespace kestrune {
namespace {

// Enough for the last two closes and a 10-bar channel before the last bar; the 20-bar channel
// needs 21 bars and checks that itself.
constexpr std::size_t kMinExitBars = 12;

double last_close(const std::vector<Bar>& bars) { return bars.back().close; }
double previous_close(const std::vector<Bar>& bars) { return bars[bars.size() - 2].close; }

bool donchian_hit(const std::vector<Bar>& bars, std::size_t n, bool long_side) {
    const std::size_t before_last = bars.size() - 1;
    // Also keeps the unsigned subtraction in the loop start from wrapping.
    if (before_last < n) return false;
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    // The window stops before the last bar. Were that bar included, its close could not fall below
    // the channel low or rise above the high.
    for (std::size_t i = before_last - n; i < before_last; ++i) {
        high = std::max(high, bars[i].high);
        low = std::min(low, bars[i].low);
    }
    if (!(low < high)) return false;
    return long_side ? last_close(bars) < low : last_close(bars) > high;
}

// MACD(12, 26) histogram over all closes: line minus its 9-period EMA.
bool two_counter_bars_hit(const std::vector<Bar>& bars, bool long_side) {
    const std::vector<double> closes = closes_of(bars);
    const std::vector<double> fast = ema(closes, 12);
    const std::vector<double> slow = ema(closes, 26);
    std::vector<double> line(closes.size());
    for (std::size_t i = 0; i < closes.size(); ++i) line[i] = fast[i] - slow[i];
    const std::vector<double> signal = ema(line, 9);
    const std::size_t n = line.size();
    if (n < 2) return false;
    const double last = line[n - 1] - signal[n - 1];
    const double previous = line[n - 2] - signal[n - 2];
    // Two bars in a row must be on the wrong side of zero; a histogram of exactly 0 does not
    // count.
    return long_side ? (last < 0 && previous < 0) : (last > 0 && previous > 0);
}

double mean_close(const std::vector<Bar>& bars, std::size_t end, std::size_t n) {
    // NaN marks too few closes, and the caller's `!(x > 0)` test turns it into no exit.
    if (end < n) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (std::size_t i = end - n; i < end; ++i) sum += bars[i].close;
    return sum / static_cast<double>(n);
}

bool close_above_sma5_hit(const std::vector<Bar>& bars, bool long_side) {
    const double s5 = mean_close(bars, bars.size(), 5);
    const double s5_previous = mean_close(bars, bars.size() - 1, 5);
    if (!(s5 > 0) || !(s5_previous > 0)) return false;
    // Needs a fresh cross, each close against its own average. Closes 102, 101, 100, 99, 98, 103:
    // the earlier average is 100 with 98 below it, the new one 100.2 with 103 above, so a long
    // exits.
    return long_side ? previous_close(bars) <= s5_previous && last_close(bars) > s5
                     : previous_close(bars) >= s5_previous && last_close(bars) < s5;
}

bool crosses_level(const std::vector<Bar>& bars, bool long_side, double level) {
    // Without this a short would exit at any positive close when the level is unknown.
    if (!(level > 0)) return false;
    return long_side ? last_close(bars) < level : last_close(bars) > level;
}

bool target_reached(const std::vector<Bar>& bars, bool long_side, double target) {
    // A bid without a target carries 0, which a long's close would otherwise reach at once.
    if (!(target > 0)) return false;
    return long_side ? last_close(bars) >= target : last_close(bars) <= target;
}

double last_session_vwap(const std::vector<Bar>& bars) {
    const std::vector<double> vwap = session_vwap(bars);
    if (vwap.empty() || !(vwap.back() > 0)) return 0;
    return vwap.back();
}

}  // namespace

bool PlaybookSignal::exit_rule_hit(const std::vector<Bar>& bars, bool long_side, double level) const {
    if (bars.size() < kMinExitBars) return false;
    if (exit_kind == "donchian_10") return donchian_hit(bars, 10, long_side);
    if (exit_kind == "donchian_20") return donchian_hit(bars, 20, long_side);
    if (exit_kind == "two_counter_bars") return two_counter_bars_hit(bars, long_side);
    if (exit_kind == "close_above_sma5") return close_above_sma5_hit(bars, long_side);
    if (exit_kind == "lose_or_level") {
        return crosses_level(bars, long_side, opening_range_level(bars, long_side));
    }
    if (exit_kind == "lose_session_vwap") {
        // A positive level from the caller wins over the VWAP recomputed from these bars.
        return crosses_level(bars, long_side, level > 0 ? level : last_session_vwap(bars));
    }
    if (exit_kind == "prior_swing" || exit_kind == "range_mid") {
        return target_reached(bars, long_side, target);
    }
    return false;  // "lose_anchor", "atr_trail" and unknown kinds never fire here
}

double exit_kind_level(std::string_view exit_kind, const std::vector<Bar>& bars, bool long_side) {
    // This kind has a level here although exit_rule_hit does not fire on it.
    if (exit_kind == "lose_anchor") return anchored_vwap(bars);
    if (exit_kind == "lose_session_vwap") return last_session_vwap(bars);
    if (exit_kind == "lose_or_level") return opening_range_level(bars, long_side);
    return 0;
}

double opening_range_level(const std::vector<Bar>& bars, bool long_side) {
    if (bars.size() < kMinExitBars) return 0;
    const std::optional<OpeningRange> range = opening_range_of_last_day(bars);
    if (!range) return 0;
    return long_side ? range->low : range->high;
}

}  // namespace kestrune
