/*
 * Computes trading indicators over whole price or bar series with plain loops, mostly giving one
 * output per input position. wilder_rma, sma, rolling_stdev20, high_low and true_range are the
 * building blocks, and the stochastic, directional, RSI, Bollinger and squeeze functions are
 * assembled from them. NaN stands for "no value at this position"; later stages skip it or pass it
 * on, while functions that answer for the newest bar alone mostly turn it into a neutral number or
 * text. Nothing is remembered between calls, and bollinger_block is the one function that writes
 * into an argument.
 */
#pragma once

// The indicator kernels as they were before they became single-pass: every
// window summed afresh, every range rescanned, every reader built from full
// series. Kept only as the reference the linear kernels are checked against
// (reference_indicators_test.cpp); nothing outside the tests uses it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "market/market_records.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/volume_indicators.h"
#include "signals/signal_records.h"

namespace kestrune::reference {

// NaN compares unequal even to itself, so a missing value has to be detected with std::isfinite
// and not with ==.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- percentile rank ----

inline double percentile_rank(double x, std::span<const double> series) {
    // A non-finite x has no usable rank and gets the middle value 50, as does a series with fewer
    // than two finite entries.
    if (!std::isfinite(x)) return 50.0;
    double count = 0;
    double below = 0;
    for (double v : series) {
        if (!std::isfinite(v)) continue;
        count += 1;
        if (v < x) {
            below += 1;
        } else if (v == x) {
            // Ties count half, so a value inside a run of equals lands in the middle of the run:
            // ranking 2 in {1, 2, 2, 3} gives below = 1 + 0.5 + 0.5 = 2 and a rank of 2 * 100 / 4
            // = 50.
            below += 0.5;
        }
    }
    return count > 1 ? below * 100.0 / count : 50.0;
}

// ---- indicator_primitives ----

inline std::vector<double> wilder_rma(const std::vector<double>& series, int n) {
    // The first n finite values are averaged into a seed, and each later value then moves the
    // average by 1/n of its distance. With n = 3 and 1, 2, 3, 7 the seed is 2 at index 2, and the
    // next output is (7 + 2 * 2) / 3 = 3.67.
    std::vector<double> out(series.size(), kNaN);
    if (n <= 0) return out;
    const double period = n;
    int seen = 0;
    double seed_sum = 0;
    double rma = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const double x = series[i];
        // A gap leaves NaN at its own position but neither counts towards the seed nor resets the
        // average. adx_dmi and rsi_wilder rely on this, because their input series have no value
        // at index 0.
        if (!std::isfinite(x)) continue;
        if (seen < n) {
            seed_sum += x;
            if (++seen < n) continue;
            rma = seed_sum / period;
        } else {
            rma = (x + (period - 1.0) * rma) / period;
        }
        out[i] = rma;
    }
    return out;
}

// Unlike wilder_rma, a single missing value blanks every window that contains it, so an output is
// always the mean of n consecutive finite values.
inline std::vector<double> sma(const std::vector<double>& series, int n) {
    std::vector<double> out(series.size(), kNaN);
    if (n <= 0) return out;
    const std::size_t window = static_cast<std::size_t>(n);
    std::size_t last_missing = 0;
    bool any_missing = false;
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (!std::isfinite(series[i])) {
            // Remembering just the latest gap is enough: if that one lies before the window, so do
            // all earlier ones.
            last_missing = i;
            any_missing = true;
        }
        // Written as i + 1 < window because the indices are unsigned, and i + 1 - window would
        // wrap round for the early positions.
        if (i + 1 < window) continue;
        const std::size_t first = i + 1 - window;
        // any_missing is needed beside the index, since last_missing starts at 0 and would
        // otherwise read as a gap at position 0.
        if (any_missing && last_missing >= first) continue;
        double sum = 0;
        for (std::size_t j = first; j <= i; ++j) sum += series[j];
        out[i] = sum / static_cast<double>(n);
    }
    return out;
}

// d is taken off the window length to form the divisor: 0 gives the population deviation (divide
// by 20), 1 the sample deviation (divide by 19).
inline std::vector<double> rolling_stdev20(const std::vector<double>& series, int d) {
    constexpr std::size_t kStdevWindow = 20;
    std::vector<double> out(series.size(), kNaN);
    // A d of 20 or more would make the divisor zero or negative, and a short series has no full
    // window; both give all NaN.
    if (d >= static_cast<int>(kStdevWindow) || series.size() < kStdevWindow) return out;
    const double divisor = static_cast<double>(kStdevWindow) - static_cast<double>(d);
    for (std::size_t i = kStdevWindow - 1; i < series.size(); ++i) {
        const std::size_t first = i + 1 - kStdevWindow;
        double sum = 0;
        for (std::size_t j = first; j <= i; ++j) sum += series[j];
        const double mean = sum / static_cast<double>(kStdevWindow);
        double squares = 0;
        // The mean must be complete before this second pass. There is no check for gaps here: a
        // NaN in the window simply carries through to that window's output.
        for (std::size_t j = first; j <= i; ++j) squares += (series[j] - mean) * (series[j] - mean);
        out[i] = std::sqrt(squares / divisor);
    }
    return out;
}

// A default-constructed value means the scan failed; its zeros are placeholders, so finite has to
// be checked before the prices are read.
struct HighLow {
    double highest = 0;
    double lowest = 0;
    bool finite = false;
};

// Both ends are inclusive, and first must be a valid index no greater than last, because
// bars[first] is read before the loop.
inline HighLow high_low(const std::vector<Bar>& bars, std::size_t first, std::size_t last) {
    // Starting from a real bar instead of zeros matters for the low: with positive prices, a
    // starting low of 0 would never be replaced.
    HighLow out{bars[first].high, bars[first].low, true};
    for (std::size_t j = first; j <= last; ++j) {
        const Bar& b = bars[j];
        if (!std::isfinite(b.high) || !std::isfinite(b.low)) return HighLow{};
        if (b.high > out.highest) out.highest = b.high;
        if (b.low < out.lowest) out.lowest = b.low;
    }
    return out;
}

// k places the close inside the range of the last 14 bars, as a percentage from the low: high 110,
// low 100 and close 107 give 70. The first 13 positions stay NaN.
inline StochasticSeries stochastic(const std::vector<Bar>& bars) {
    constexpr std::size_t kRangeBars = 14;
    StochasticSeries out;
    out.k.assign(bars.size(), kNaN);
    for (std::size_t i = kRangeBars - 1; i < bars.size(); ++i) {
        const HighLow hl = high_low(bars, i + 1 - kRangeBars, i);
        if (!hl.finite) continue;
        const double range = hl.highest - hl.lowest;
        // A flat range would divide by zero, so the close counts as being in the middle.
        out.k[i] = range != 0 ? (bars[i].close - hl.lowest) / range * 100.0 : 50.0;
    }
    // sma refuses windows with gaps, so with finite bars k starts at index 13 and d at index 15.
    out.d = sma(out.k, 3);
    return out;
}

// Uses the same 14-bar range as stochastic but measures down from the high: high 110, low 100 and
// close 107 give 3 / 10 * -100 = -30, which is that bar's k of 70 less 100.
inline std::vector<double> williams_r_series(const std::vector<Bar>& bars) {
    constexpr std::size_t kRangeBars = 14;
    std::vector<double> out(bars.size(), kNaN);
    for (std::size_t i = kRangeBars - 1; i < bars.size(); ++i) {
        const HighLow hl = high_low(bars, i + 1 - kRangeBars, i);
        if (!hl.finite) continue;
        const double range = hl.highest - hl.lowest;
        out[i] = range != 0 ? (hl.highest - bars[i].close) / range * -100.0 : -50.0;
    }
    return out;
}

// The range is widened to reach the previous close, so a gap between bars counts: high 12, low 11
// and previous close 9 give the largest of 1, 3 and 2. Bar 0 has no previous close and uses high
// minus low.
inline std::vector<double> true_range(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), kNaN);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        double tr = bars[i].high - bars[i].low;
        if (i > 0) {
            const double prev_close = bars[i - 1].close;
            const double up = std::fabs(bars[i].high - prev_close);
            const double down = std::fabs(bars[i].low - prev_close);
            // A comparison with NaN is false, so a missing previous close leaves plain high minus
            // low in place.
            if (up > tr) tr = up;
            if (down > tr) tr = down;
        }
        out[i] = tr;
    }
    return out;
}

// Smooths the true range and both directional moves, turns them into the two DI lines, then
// smooths their relative difference into the ADX. The moves start at index 1, so with finite bars
// the DI lines start at index 14 and the ADX no earlier than index 27.
inline AdxDmiSeries adx_dmi(const std::vector<Bar>& bars) {
    constexpr int kAdxPeriod = 14;
    const std::size_t n = bars.size();
    // The reference:: prefix switches off argument-dependent lookup, which would also consider a
    // true_range in the namespace Bar belongs to.
    const std::vector<double> atr = wilder_rma(reference::true_range(bars), kAdxPeriod);

    std::vector<double> plus_dm(n, kNaN);
    std::vector<double> minus_dm(n, kNaN);
    for (std::size_t i = 1; i < n; ++i) {
        const double up = bars[i].high - bars[i - 1].high;
        const double down = bars[i - 1].low - bars[i].low;
        // At most one side scores per bar, the one with the larger positive move: a high up by 3
        // and a low down by 1 give plus 3 and minus 0. Equal moves give zero on both sides.
        plus_dm[i] = (up > down && up > 0) ? up : 0.0;
        minus_dm[i] = (down > up && down > 0) ? down : 0.0;
    }
    const std::vector<double> plus_smooth = wilder_rma(plus_dm, kAdxPeriod);
    const std::vector<double> minus_smooth = wilder_rma(minus_dm, kAdxPeriod);

    AdxDmiSeries out;
    out.plus_di.assign(n, kNaN);
    out.minus_di.assign(n, kNaN);
    std::vector<double> dx(n, kNaN);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(atr[i]) || !std::isfinite(plus_smooth[i]) || !std::isfinite(minus_smooth[i])) {
            continue;
        }
        // A tiny divisor stands in for a zero ATR, so that the quotients stay finite when no bar
        // has moved.
        const double range = atr[i] == 0 ? 1e-9 : atr[i];
        const double plus = plus_smooth[i] / range * 100.0;
        const double minus = minus_smooth[i] / range * 100.0;
        out.plus_di[i] = plus;
        out.minus_di[i] = minus;
        // With both lines at zero there is no direction to measure. dx stays NaN, and wilder_rma
        // skips that bar without disturbing the average.
        if (plus + minus != 0) dx[i] = std::fabs(plus - minus) * 100.0 / (plus + minus);
    }
    out.adx = wilder_rma(dx, kAdxPeriod);
    return out;
}

// Divides each volume by the mean of up to 20 bars before it, leaving the bar itself out so that a
// spike does not dilute its own ratio. Here "no result" is 0 and not NaN.
inline std::vector<double> relative_volume(const std::vector<Bar>& bars) {
    constexpr std::size_t kVolumeLookback = 20;
    std::vector<double> out(bars.size(), 0.0);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        // The window grows until 20 earlier bars exist: bar 5 uses bars 0 to 4, bar 30 uses bars
        // 10 to 29.
        const std::size_t first = i > kVolumeLookback ? i - kVolumeLookback : 0;
        double sum = 0;
        int count = 0;
        for (std::size_t j = first; j < i; ++j) {
            if (!std::isfinite(bars[j].volume)) continue;
            sum += bars[j].volume;
            ++count;
        }
        if (count > 0 && sum != 0) out[i] = bars[i].volume / (sum / count);
    }
    return out;
}

// ---- rsi_indicators ----

inline double rsi_wilder(const std::vector<double>& series, int period) {
    // A period of n needs n changes and therefore n + 1 prices.
    if (period < 1 || static_cast<std::size_t>(period) >= series.size()) return kNaN;
    std::vector<double> gains(series.size(), kNaN);
    std::vector<double> losses(series.size(), kNaN);
    for (std::size_t i = 1; i < series.size(); ++i) {
        const double change = series[i] - series[i - 1];
        if (!std::isfinite(change)) continue;
        gains[i] = change > 0 ? change : 0.0;
        losses[i] = change < 0 ? -change : 0.0;
    }
    double gain = wilder_rma(gains, period).back();
    const double loss = wilder_rma(losses, period).back();
    if (!std::isfinite(gain)) gain = 0;
    // Without losses the ratio gain / loss has no value: any gain then means 100, and no movement
    // at all means 50. The 50 also results when the last change is not finite, since both averages
    // end in NaN.
    if (!std::isfinite(loss) || loss == 0) return gain != 0 ? 100.0 : 50.0;
    if (gain == 0) return 0.0;
    // With an average gain of 2 and loss of 1 this is 100 - 100 / 3 = 66.7.
    return 100.0 - 100.0 / (gain / loss + 1.0);
}

// Counts consecutive rises as positive and falls as negative numbers; an equal value resets to 0
// and a turn restarts at 1 or -1. The series 10, 11, 12, 12, 11, 10 gives 0, 1, 2, 0, -1, -2.
inline std::vector<double> up_down_streaks(const std::vector<double>& x) {
    std::vector<double> streak(x.size(), 0.0);
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double prev = streak[i - 1];
        if (x[i] > x[i - 1]) {
            streak[i] = prev > 0 ? prev + 1 : 1;
        } else if (x[i] < x[i - 1]) {
            streak[i] = prev < 0 ? prev - 1 : -1;
        }
    }
    return streak;
}

// Ranks the newest return against at most 100 returns before it, without counting the newest one
// among them.
inline double last_return_rank(const std::vector<double>& x) {
    constexpr std::size_t kConnorsRankWindow = 100;
    std::vector<double> returns;
    returns.reserve(x.size());
    for (std::size_t i = 1; i < x.size(); ++i) {
        // A return from zero is undefined and is dropped, so returns can be shorter than the
        // number of price steps.
        if (x[i - 1] != 0) returns.push_back((x[i] - x[i - 1]) / x[i - 1]);
    }
    if (returns.size() < 2) return 50.0;
    const std::size_t before = returns.size() - 1;
    // With 150 returns, before is 149 and first is 49, which leaves the 100 entries 49 to 148 for
    // the ranking.
    const std::size_t first = before > kConnorsRankWindow ? before - kConnorsRankWindow : 0;
    return percentile_rank(returns.back(), std::span<const double>(returns.data() + first, before - first));
}

// Averages three scores that share the 0 to 100 scale. The minimum of four values is what
// rsi_wilder needs for a period of 3.
inline double compute_connors_rsi(const std::vector<double>& series) {
    if (series.size() < 4) return 50.0;
    const double price_rsi = rsi_wilder(series, 3);
    const double streak_rsi = rsi_wilder(up_down_streaks(series), 2);
    return (price_rsi + streak_rsi + last_return_rank(series)) / 3.0;
}

// ---- volume_indicators ----

inline FlowImbalance compute_flow_imbalance(const std::vector<Bar>& bars) {
    constexpr std::size_t kFlowWindow = 20;
    constexpr std::size_t kFlowMinBars = 50;
    constexpr std::size_t kFlowRankWindow = 50;
    const std::size_t n = bars.size();
    if (n < kFlowMinBars) return {};
    std::vector<double> s(n, 0.0);
    for (std::size_t i = kFlowWindow - 1; i < n; ++i) {
        double net = 0;
        double total = 0;
        for (std::size_t j = i + 1 - kFlowWindow; j <= i; ++j) {
            const Bar& b = bars[j];
            if (b.close > b.open) {
                net += b.volume;
            } else if (b.close < b.open) {
                net -= b.volume;
            }
            total += b.volume;
        }
        // The sign is dropped, so buying and selling pressure score alike. Volume of 600 on rising
        // bars, 300 on falling and 100 on unchanged ones gives 300 / 1000 = 0.3, because unchanged
        // bars count in the total only.
        s[i] = total == 0 ? 0.0 : std::fabs(net) / total;
    }
    FlowImbalance out;
    out.imbalance = s.back();
    // The first 19 entries of s are filler zeros and must stay out of the ranking. With 50 bars
    // the window therefore starts at 19 and holds 31 values; it reaches its full 50 from 69 bars
    // on.
    const std::size_t first = std::max(n - kFlowRankWindow, kFlowWindow - 1);
    const std::span<const double> window(s.data() + first, n - first);
    out.percentile = window.size() > kFlowWindow ? percentile_rank(s.back(), window) / 100.0 : 0.5;
    return out;
}

// ---- bollinger ----

inline double finite_or_zero(double x) { return std::isfinite(x) ? x : 0; }

// The Bollinger fields are reset first, so a series that is too short leaves defaults behind and
// not values from an earlier use of the snapshot.
inline void bollinger_block(IndicatorSnapshot& snapshot, const std::vector<double>& closes) {
    const IndicatorSnapshot defaults;
    snapshot.bb_mid = defaults.bb_mid;
    snapshot.bb_upper = defaults.bb_upper;
    snapshot.bb_lower = defaults.bb_lower;
    snapshot.bb_percent_b = defaults.bb_percent_b;
    snapshot.bb_bandwidth = defaults.bb_bandwidth;
    if (closes.size() < 20) return;
    // A gap in the last 20 closes makes both numbers NaN and then 0, so the bands collapse to 0,
    // percent_b to 0.5 and bandwidth to 0.
    const double mid = finite_or_zero(sma(closes, 20).back());
    const double deviation = finite_or_zero(rolling_stdev20(closes, 0).back());
    snapshot.bb_mid = mid;
    snapshot.bb_upper = mid + 2 * deviation;
    snapshot.bb_lower = mid - 2 * deviation;
    const double band = snapshot.bb_upper - snapshot.bb_lower;
    // With mid 100 and deviation 2.5 the bands are 105 and 95; a close of 102.5 gives percent_b
    // 0.75 and a bandwidth of 10 / 100 = 0.1.
    snapshot.bb_percent_b = band > 0 ? (closes.back() - snapshot.bb_lower) / band : 0.5;
    snapshot.bb_bandwidth = mid == 0 ? 0 : band / mid;
}

// ---- squeeze ----

struct SqueezeChannels {
    // The centre line shared by both channels; the other two fields are unscaled widths, which
    // in_squeeze multiplies.
    double basis;
    double deviation;
    double atr;
};

// True when the Bollinger band lies strictly inside the Keltner channel on both sides. With basis
// 100, deviation 2, ATR 3 and multipliers 2 and 1.5, the edges are 104 and 96 inside 104.5 and
// 95.5. Any NaN makes it false.
inline bool in_squeeze(const SqueezeChannels& c, double bollinger_mult, double keltner_mult) {
    return c.basis + keltner_mult * c.atr > c.basis + bollinger_mult * c.deviation &&
           c.basis - keltner_mult * c.atr < c.basis - bollinger_mult * c.deviation;
}

inline std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult) {
    constexpr int squeeze_length = 20;
    const std::size_t n = bars.size();
    // 21 bars are the minimum, because the bar before the last also needs a full 20-bar window.
    if (n <= squeeze_length) return "OFF";
    const std::vector<double> closes = closes_of(bars);
    const std::vector<double> basis = sma(closes, squeeze_length);
    const std::vector<double> deviation = rolling_stdev20(closes, 0);
    const std::vector<double> atr = wilder_rma(reference::true_range(bars), squeeze_length);
    const SqueezeChannels last{basis[n - 1], deviation[n - 1], atr[n - 1]};
    if (!std::isfinite(last.basis) || !std::isfinite(last.deviation) || !std::isfinite(last.atr)) return "OFF";
    if (in_squeeze(last, bollinger_mult, keltner_mult)) return "ON";
    const SqueezeChannels previous{basis[n - 2], deviation[n - 2], atr[n - 2]};
    // A breakout is reported only on the first bar after a squeeze, and only if the close is
    // beyond the current Bollinger band; a squeeze that ends inside the band gives OFF.
    if (in_squeeze(previous, bollinger_mult, keltner_mult)) {
        const double close = bars.back().close;
        if (close > last.basis + bollinger_mult * last.deviation) return "FIRED_LONG";
        if (close < last.basis - bollinger_mult * last.deviation) return "FIRED_SHORT";
    }
    return "OFF";
}

// ---- session_indicators ----

inline double vwap_zscore(const std::vector<Bar>& bars) {
    constexpr std::size_t kZscoreWindow = 20;
    const std::size_t n = bars.size();
    if (n < kZscoreWindow) return 0.0;
    // Read with the same indices as bars, so it must hold one entry per bar.
    const std::vector<double> vwap = session_vwap(bars);
    double sum = 0;
    for (std::size_t i = n - kZscoreWindow; i < n; ++i) sum += bars[i].close - vwap[i];
    const double mean = sum / static_cast<double>(kZscoreWindow);
    double squares = 0;
    for (std::size_t i = n - kZscoreWindow; i < n; ++i) {
        const double d = bars[i].close - vwap[i] - mean;
        squares += d * d;
    }
    double sigma = std::sqrt(squares / static_cast<double>(kZscoreWindow - 1));
    if (!std::isfinite(sigma)) sigma = 0;
    // The mean gap enters only the spread; the last gap itself is divided as it stands. A zero or
    // non-finite spread gives 0.
    return sigma != 0 ? (bars[n - 1].close - vwap[n - 1]) / sigma : 0.0;
}

// ---- statistical_indicators ----

inline std::vector<double> kalman_smooth(const std::vector<double>& series) {
    std::vector<double> out;
    if (series.empty()) return out;
    // Starting at the first value makes the first output equal to it, whatever the gain.
    double estimate = series.front();
    double error = 1.0;
    for (double z : series) {
        // The added term keeps the gain from fading to zero. The gain is about 0.999 on the first
        // value and 0.502 on the second, then falls further; a NaN input would make every later
        // estimate NaN.
        error += 0.00001;
        const double gain = error / (error + 0.001);
        estimate += (z - estimate) * gain;
        out.push_back(estimate);
        error *= 1.0 - gain;
    }
    return out;
}

// Fits a line through log(sqrt(sigma)) against log(lag) and doubles its slope. If the spread of
// differences grows with the square root of the lag, as in a random walk, the slope is 0.25 and
// the result 0.5.
inline double hurst_exponent(const std::vector<double>& x) {
    if (x.size() < 100) return kNaN;
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (std::size_t lag = 2; lag <= 19; ++lag) {
        const std::size_t count = x.size() - lag;
        double sum = 0;
        for (std::size_t j = lag; j < x.size(); ++j) sum += x[j] - x[j - lag];
        const double mean = sum / static_cast<double>(count);
        double squares = 0;
        for (std::size_t j = lag; j < x.size(); ++j) {
            const double d = x[j] - x[j - lag] - mean;
            squares += d * d;
        }
        const double sigma = std::sqrt(squares / static_cast<double>(count));
        // A zero spread has no finite logarithm; the negated test drops NaN as well.
        if (!(sigma > 0)) continue;
        const double px = std::log(static_cast<double>(lag));
        const double py = std::log(std::sqrt(sigma));
        n += 1;
        sx += px;
        sy += py;
        sxy += px * py;
        sxx += px * px;
    }
    if (n < 2) return kNaN;
    const double denominator = n * sxx - sx * sx;
    if (denominator == 0) return 0.5;
    return 2.0 * (n * sxy - sx * sy) / denominator;
}

// ---- cycle_indicators ----

inline double lag_correlation(const std::vector<double>& d, std::size_t start, std::size_t lag) {
    // Pearson correlation of d with itself lag positions earlier, over the pairs where both values
    // exist. Both passes must use this same filter, or the means would belong to different pairs.
    const auto both_present = [&](std::size_t j) { return std::isfinite(d[j]) && std::isfinite(d[j - lag]); };
    std::size_t pairs = 0;
    double mean_now = 0;
    double mean_then = 0;
    for (std::size_t j = start + lag; j < d.size(); ++j) {
        if (!both_present(j)) continue;
        ++pairs;
        mean_now += d[j];
        mean_then += d[j - lag];
    }
    // -2 lies below any real correlation, so a lag without a result can never become the best one.
    if (pairs < 8) return -2;
    mean_now /= static_cast<double>(pairs);
    mean_then /= static_cast<double>(pairs);
    double cross = 0;
    double square_now = 0;
    double square_then = 0;
    for (std::size_t j = start + lag; j < d.size(); ++j) {
        if (!both_present(j)) continue;
        const double now = d[j] - mean_now;
        const double then = d[j - lag] - mean_then;
        cross += now * then;
        square_now += now * now;
        square_then += then * then;
    }
    if (!(square_now > 1e-12 && square_then > 1e-12)) return -2;
    return cross / std::sqrt(square_now * square_then);
}

inline double dominant_cycle(const std::vector<double>& series) {
    const std::size_t n = series.size();
    if (n < 14) return 14;
    std::vector<double> d(n, kNaN);
    for (std::size_t i = 1; i < n; ++i) {
        if (std::isfinite(series[i]) && std::isfinite(series[i - 1])) d[i] = series[i] - series[i - 1];
    }
    // Lags go up to a third of the series, at most 50. With 14 to 17 values that is 4 or 5, below
    // the shortest lag tried, and the answer is 6.
    const std::size_t max_lag = std::min<std::size_t>(n / 3, 50);
    if (max_lag < 6) return 6;
    const std::size_t start = n - std::min<std::size_t>(n, 80);
    // The two spare slots keep r[lag + 1] in bounds at the longest lag. Slots never filled stay at
    // -2, so the first and last lags can count as peaks.
    std::vector<double> r(max_lag + 2, -2);
    double best = -2;
    for (std::size_t lag = 6; lag <= max_lag; ++lag) {
        if (start + lag >= n) continue;
        r[lag] = lag_correlation(d, start, lag);
        best = std::max(best, r[lag]);
    }
    if (best < 0.15) return 14;
    // Going upwards returns the shortest qualifying lag. A cycle of 10 also correlates at 20 and
    // 30, and those multiples must not win merely by being slightly stronger.
    for (std::size_t lag = 6; lag <= max_lag; ++lag) {
        const double left = r[lag - 1];
        const double right = r[lag + 1];
        const bool strong = r[lag] >= 0.9 * best;
        const bool peak = r[lag] >= left && r[lag] >= right;
        const bool clear = r[lag] - left > 0.02 || r[lag] - right > 0.02;
        if (strong && peak && clear) return static_cast<double>(lag);
    }
    return 14;
}

// The index is signed so that callers can ask for i - 1 and i - 2 at the start of the series; such
// reads get the fallback, as do gaps.
inline double filter_input(const std::vector<double>& series, std::ptrdiff_t i, double fallback) {
    if (i >= 0 && std::isfinite(series[static_cast<std::size_t>(i)])) return series[static_cast<std::size_t>(i)];
    return fallback;
}

inline std::vector<double> roofing_filter(const std::vector<double>& series) {
    const std::size_t n = series.size();
    std::vector<double> result(n, kNaN);
    if (n <= 4) return result;

    const double omega = 0.707 * 2 * std::numbers::pi / 48;
    const double alpha = (std::cos(omega) + std::sin(omega) - 1) / std::max(std::cos(omega), 1e-9);
    const double a = std::exp(-1.414 * std::numbers::pi / 10);
    const double c2 = 2 * a * std::cos(1.414 * std::numbers::pi / 10);
    const double c3 = -a * a;
    // Makes the three weights sum to 1, so a steady high-pass value comes through the smoothing
    // unchanged.
    const double c1 = 1 - c2 - c3;

    std::vector<double> high_pass(n, 0);
    const auto at = [](const std::vector<double>& v, std::ptrdiff_t i) {
        return i >= 0 ? v[static_cast<std::size_t>(i)] : 0.0;
    };
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        // Each missing sample borrows its newer neighbour, and a gap at i the one before. At i = 0
        // all three are equal, so x0 - 2 * x1 + x2 is 0 and the filter starts without a jump.
        const double x0 = filter_input(series, i, filter_input(series, i - 1, 0));
        const double x1 = filter_input(series, i - 1, x0);
        const double x2 = filter_input(series, i - 2, x1);
        high_pass[static_cast<std::size_t>(i)] = (1 - alpha / 2) * (1 - alpha / 2) * (x0 - 2 * x1 + x2) +
                                                 2 * (1 - alpha) * at(high_pass, i - 1) -
                                                 (1 - alpha) * (1 - alpha) * at(high_pass, i - 2);
        // The result is recursive, so the loop must run forwards; values before the start count as
        // 0.
        const double previous = i >= 1 ? result[static_cast<std::size_t>(i - 1)] : 0;
        const double before = i >= 2 ? result[static_cast<std::size_t>(i - 2)] : 0;
        result[static_cast<std::size_t>(i)] =
            c1 * (high_pass[static_cast<std::size_t>(i)] + at(high_pass, i - 1)) / 2 + c2 * previous + c3 * before;
    }
    return result;
}

// ---- volume_indicators, price_patterns ----

inline std::vector<double> obv_series(const std::vector<Bar>& bars) {
    // A running total that starts at 0: closes 10, 11, 11, 10 with volumes 5, 7, 4, 6 give 0, 7,
    // 7, 1.
    std::vector<double> out(bars.size(), 0.0);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const double change = bars[i].close - bars[i - 1].close;
        double step = 0;
        if (change > 0) {
            step = bars[i].volume;
        } else if (change < 0) {
            step = -bars[i].volume;
        }
        out[i] = out[i - 1] + step;
    }
    return out;
}

// The pattern on the last three of every pivot of the series.
inline std::string dragon_pattern(const std::vector<Bar>& bars) {
    if (bars.size() < 60) return "NONE";
    const std::vector<SwingPivot> pivots = swing_pivots(bars);
    if (pivots.size() < 3) return "NONE";
    const SwingPivot& first_low = pivots[pivots.size() - 3];
    const SwingPivot& middle_high = pivots[pivots.size() - 2];
    const SwingPivot& second_low = pivots[pivots.size() - 1];
    // The names above hold only once this has confirmed the order low, high, low.
    if (!first_low.is_low || middle_high.is_low || !second_low.is_low) return "NONE";
    if (first_low.price == 0) return "NONE";
    const double ratio = second_low.price / first_low.price;
    // The lows must be less than 5 percent apart, limits excluded: 100 and 104 pass, 100 and 105
    // do not.
    if (!(ratio > 0.95 && ratio < 1.05)) return "NONE";
    const double last_close = bars.back().close;
    // The breakout is tested first because such a close usually passes the weaker test too. With a
    // second low of 100 and a middle high of 110, a close of 111 is confirmed, 103 is forming and
    // 101 is NONE.
    if (last_close > middle_high.price) return "DRAGON_BULL_CONFIRMED";
    if (last_close > second_low.price * 1.02) return "DRAGON_FORMING";
    return "NONE";
}

}  // namespace kestrune::reference
