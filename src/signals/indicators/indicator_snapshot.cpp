/*
 * Condenses a bar series into an IndicatorSnapshot for intraday, higher-timeframe or daily use. A
 * build derives the shared series first, fills the fields from them, lets the Bollinger,
 * volatility and cycle blocks add theirs, and ends by putting defaults back where a listed field
 * is not finite. The intraday build is split at the clock: build_unpaced_snapshot needs only the
 * bars, and pace then adds the relative volume and the signal quality that depends on it. The
 * daily build extends the higher-timeframe one.
 */
#include "signals/indicators/indicator_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/text/number_text.h"
#include "signals/indicators/bollinger.h"
#include "signals/indicators/cycle_block.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/series_window.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/statistical_indicators.h"
#include "signals/indicators/volatility_block.h"
#include "signals/indicators/volume_indicators.h"
#include "signals/indicators/zones.h"

namespace kestrune {

// The clamp works on 64 bits, before the narrowing to int, so an oversized setting ends at 1000
// instead of wrapping; zero and negative values end at 1.
int snapshot_rsi_period(double setting) {
    return static_cast<int>(std::clamp<std::int64_t>(saturating_int64(setting), 1, 1000));
}

namespace {

constexpr std::size_t kMinBars = 20;
// Must not exceed kMinBars: parkinson_volatility subtracts it from the unsigned bar count without
// a length check of its own.
constexpr std::size_t kParkinsonBars = 20;
constexpr std::size_t kPocketPivotLookback = 10;
// %K over 14 bars and its 3-bar average %D: the last %D reads 16 bars.
constexpr std::size_t kStochasticBars = 16;
// Also the alignment of the tail that build_unpaced_snapshot cuts for the stochastics.
constexpr std::size_t kStochasticAverage = 3;
constexpr int kHtfRsiPeriod = 14;
constexpr double kFullKeltner = 1.5;
constexpr double kHtfKeltner = 2.0;

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The last value of the SMA, not a number when the series is too short.
double long_average(const std::vector<double>& closes, int length) {
    // Only the last `length` closes are averaged, so back() is the one full window. A non-finite
    // close among them makes the result NaN; `length` must be positive.
    const auto window = static_cast<std::size_t>(length);
    return closes.size() < window ? kNoValue : sma(last_values(closes, window), length).back();
}

void macd_fields(IndicatorSnapshot& s, const MacdTail& macd, const std::vector<double>& closes) {
    // Both differences are taken from the raw values, before the zeroing below. A missing signal
    // therefore gives a histogram of 0, not one equal to the line.
    const double histogram = macd.line - macd.signal;
    const double histogram_prev = macd.line_prev - macd.signal_prev;
    s.macd = std::isfinite(macd.line) ? macd.line : 0;
    s.macd_signal = std::isfinite(macd.signal) ? macd.signal : 0;
    s.macd_hist = std::isfinite(histogram) ? histogram : 0;
    s.macd_hist_prev = closes.size() >= 2 && std::isfinite(histogram_prev) ? histogram_prev : 0;
}

// The last bars from a multiple of `align` on, at least `count` of them
// (all when there are fewer): the last %K, %D and %R of the copy are those of
// the whole series, their ranges being exact extremes and the 3-bar average
// of %K summing each window about the same place in its block of 3.
std::vector<Bar> aligned_tail(const std::vector<Bar>& bars, std::size_t count, std::size_t align) {
    if (bars.size() <= count) return bars;
    // Rounding the start down keeps up to align - 1 extra bars. With count 16 and align 3, 100
    // bars start at 84 and keep 16, while 101 bars also start at 84 and keep 17.
    const std::size_t first = (bars.size() - count) / align * align;
    return std::vector<Bar>(bars.begin() + static_cast<std::ptrdiff_t>(first), bars.end());
}

// Root of the mean squared log range over 4 ln 2, for the last 20 bars. If every bar has high 102
// and low 100, the log range is about 0.0198 and the result about 0.0119. The caller must have
// checked that there are 20 bars.
double parkinson_volatility(const std::vector<Bar>& bars) {
    double sum = 0;
    int counted = 0;
    for (std::size_t i = bars.size() - kParkinsonBars; i < bars.size(); ++i) {
        // Written as a negation so that a NaN low is skipped too. Skipped bars are left out of the
        // divisor as well; a NaN high still gets through and makes the result NaN, which
        // restore_uncomputed replaces.
        if (!(bars[i].low > 0)) continue;
        const double log_range = std::log(bars[i].high / bars[i].low);
        sum += log_range * log_range;
        ++counted;
    }
    return counted == 0 ? 0 : std::sqrt(sum / (4 * std::log(2.0) * counted));
}

// An up last bar on more volume than any down bar of the ten before it.
bool pocket_pivot(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < kPocketPivotLookback + 1 || !(bars.back().open < bars.back().close)) return false;
    bool any_down = false;
    double largest_down = 0;
    for (std::size_t i = n - 1 - kPocketPivotLookback; i < n - 1; ++i) {
        if (!(bars[i].open > bars[i].close)) continue;
        // The first down bar sets the maximum directly, and any_down records that there was one:
        // ten bars without a down bar give no pivot, whatever the last volume.
        largest_down = any_down ? std::max(largest_down, bars[i].volume) : bars[i].volume;
        any_down = true;
    }
    return any_down && bars.back().volume > largest_down;
}

// Supply and demand zones come first, then the fair value gaps, each group in the order its finder
// returned it.
std::vector<Zone> zones_of(const std::vector<Bar>& bars) {
    std::vector<Zone> zones = supply_demand_zones(bars);
    std::vector<Zone> gaps = fair_value_gaps(bars);
    zones.insert(zones.end(), std::make_move_iterator(gaps.begin()), std::make_move_iterator(gaps.end()));
    return zones;
}

// The fields that never hold a non-finite value: one a builder could not
// compute (degenerate bars) goes back to its default.
constexpr std::array kFiniteFields = {
    &IndicatorSnapshot::macd, &IndicatorSnapshot::macd_signal, &IndicatorSnapshot::macd_hist,
    &IndicatorSnapshot::macd_hist_prev, &IndicatorSnapshot::stoch_k, &IndicatorSnapshot::stoch_d,
    &IndicatorSnapshot::williams_r, &IndicatorSnapshot::atr, &IndicatorSnapshot::adx, &IndicatorSnapshot::plus_di,
    &IndicatorSnapshot::minus_di, &IndicatorSnapshot::rvol, &IndicatorSnapshot::rvol_copy, &IndicatorSnapshot::vwap,
    &IndicatorSnapshot::vwap_z, &IndicatorSnapshot::kalman, &IndicatorSnapshot::entropy,
    &IndicatorSnapshot::efficiency, &IndicatorSnapshot::parkinson_vol, &IndicatorSnapshot::expected_shortfall,
    &IndicatorSnapshot::connors_rsi, &IndicatorSnapshot::vpin, &IndicatorSnapshot::vpin_cdf, &IndicatorSnapshot::obv,
    &IndicatorSnapshot::bb_mid, &IndicatorSnapshot::bb_upper, &IndicatorSnapshot::bb_lower,
    &IndicatorSnapshot::bb_percent_b, &IndicatorSnapshot::bb_bandwidth, &IndicatorSnapshot::bandwidth_percentile,
    &IndicatorSnapshot::atr_percentile, &IndicatorSnapshot::rsi2, &IndicatorSnapshot::ema20,
    &IndicatorSnapshot::choppiness, &IndicatorSnapshot::range_high20, &IndicatorSnapshot::range_low20,
    &IndicatorSnapshot::range_position20, &IndicatorSnapshot::keltner_upper, &IndicatorSnapshot::keltner_lower,
    &IndicatorSnapshot::close_location, &IndicatorSnapshot::mfi, &IndicatorSnapshot::volume_ratio50,
    &IndicatorSnapshot::close_z20, &IndicatorSnapshot::ichimoku_tenkan, &IndicatorSnapshot::ichimoku_kijun,
    &IndicatorSnapshot::ichimoku_span_a, &IndicatorSnapshot::ichimoku_span_b, &IndicatorSnapshot::cycle_period,
    &IndicatorSnapshot::fisher, &IndicatorSnapshot::fisher_prev, &IndicatorSnapshot::cycle_rsi,
    &IndicatorSnapshot::absorption_volume_ratio, &IndicatorSnapshot::absorption_body_ratio,
    &IndicatorSnapshot::signal_quality};

// RSI, the Hurst exponent and the long averages are not in kFiniteFields, so their NaN survives
// this step and still tells a reader that the series was too short.
void restore_uncomputed(IndicatorSnapshot& s) {
    static const IndicatorSnapshot defaults;
    for (double IndicatorSnapshot::*field : kFiniteFields) {
        if (!std::isfinite(s.*field)) s.*field = defaults.*field;
    }
}

// RSI overbought on thin volume lowers the signal quality.
void coherence_rule(IndicatorSnapshot& s) {
    // Both limits are strict, and a NaN RSI compares false, so a series too short for an RSI keeps
    // its default quality.
    if (s.rsi > 70 && s.rvol < 0.8) {
        s.signal_quality = 40;
        s.reason_codes = R"(["RSI_OB_NO_VOL"])";
    }
}

// The fields the clock moves, on a snapshot built by build_unpaced_snapshot.
void pace(IndicatorSnapshot& s, const LastBarRvol& rvol, std::int64_t now_ms) {
    // An invalid snapshot stays entirely at its defaults, relative volume included.
    if (!s.valid) return;
    static const IndicatorSnapshot defaults;
    const double value = rvol.at(now_ms);
    s.rvol = std::isfinite(value) ? value : defaults.rvol;
    s.rvol_copy = s.rvol;
    // Must follow the assignment of s.rvol, which it reads. The rule only lowers the quality and
    // never raises it again, so pace has to start from a snapshot that was not paced before.
    coherence_rule(s);
}

// The series of the bars a build reads. Each thread keeps one from build to
// build: they are as long as the bars, and allocating and freeing them for
// every build cost more than some of the indicators read from them.
struct BuildSeries {
    SharedSeries series;
    std::vector<SessionStamp> stamps;
};

}  // namespace

UnpacedSnapshot build_unpaced_snapshot(const std::vector<Bar>& bars, int rsi_period) {
    UnpacedSnapshot out;
    IndicatorSnapshot& s = out.snapshot;
    if (bars.size() < kMinBars) return out;
    s.valid = true;
    // One copy per thread needs no lock. The references taken below are good only until the next
    // build on the same thread, so nothing returned may point into them.
    thread_local BuildSeries kept;
    kept.series.read(bars);
    session_stamps(bars, kept.stamps);
    const SharedSeries& series = kept.series;
    const std::vector<SessionStamp>& stamps = kept.stamps;
    const std::vector<double>& closes = series.closes;
    const double last_close = closes.back();

    // Computed ahead of cycle_block, which is handed this value together with its period.
    s.rsi = rsi_wilder(closes, rsi_period);
    s.rsi_copy = s.rsi;
    macd_fields(s, series.macd, closes);
    const std::vector<Bar> range_tail = aligned_tail(bars, kStochasticBars, kStochasticAverage);
    const StochasticSeries stochastics = stochastic(range_tail);
    // Without a finite value the oscillators fall back to the middle of their scales: 50 for %K
    // and %D, -50 for %R.
    s.stoch_k = last_or(stochastics.k, 50);
    s.stoch_d = last_or(stochastics.d, 50);
    s.williams_r = last_or(williams_r_series(range_tail), -50);
    s.atr = last_or(series.atr14, 0);

    // Kept beside the snapshot, not evaluated: its value depends on the time, which pace supplies.
    out.rvol = last_bar_rvol(bars, stamps);
    // The price-level fields fall back to the last close, so a missing value reads as no distance
    // from the price instead of a level of 0.
    s.vwap = finite_or(session_vwap_last(bars, stamps), last_close);
    s.kalman = finite_or(series.kalman, last_close);
    s.hurst = hurst_exponent(closes);
    s.entropy = return_entropy(closes);
    s.efficiency = efficiency_ratio(closes);

    s.parkinson_vol = parkinson_volatility(bars);
    s.expected_shortfall = compute_expected_shortfall(closes, 0.95);
    s.vwap_z = vwap_zscore(bars, stamps);
    s.connors_rsi = compute_connors_rsi(closes);
    const FlowImbalance flow = compute_flow_imbalance(bars);
    s.vpin = flow.imbalance;
    s.vpin_cdf = flow.percentile;
    s.obv = finite_or(last_obv(bars), 0);

    s.squeeze = squeeze_state(bars, 2, kFullKeltner, series.squeeze_atr);
    // The patterns check their own lengths. At the minimum of 20 bars only the pocket pivot can
    // fire, as it needs 11; the low sweep needs 21, the three-bar play 23 and the dragon 60.
    s.three_bar_play = three_bar_play(bars);
    s.dragon = dragon_pattern(bars);
    s.volume_thrust = pocket_pivot(bars);
    s.low_sweep = low_sweep_reclaim(bars);
    s.zones = zones_of(bars);

    bollinger_block(s, closes);
    volatility_block(s, bars, series, kFullKeltner);
    cycle_block(s, bars, series, ClosesRsi{rsi_period, s.rsi});
    // Has to come after the blocks, so that a non-finite value they leave in a listed field is
    // caught as well.
    restore_uncomputed(s);
    return out;
}

// Works on a copy, so the same unpaced build can be paced again for a later time.
IndicatorSnapshot paced_snapshot(const UnpacedSnapshot& unpaced, std::int64_t now_ms) {
    IndicatorSnapshot s = unpaced.snapshot;
    pace(s, unpaced.rvol, now_ms);
    return s;
}

IndicatorSnapshot build_indicator_snapshot(const std::vector<Bar>& bars, int rsi_period, const Clock& clock) {
    UnpacedSnapshot unpaced = build_unpaced_snapshot(bars, rsi_period);
    pace(unpaced.snapshot, unpaced.rvol, clock.now_ms());
    // A member of a local object is not moved implicitly on return; without the move the snapshot,
    // with its zones, would be copied.
    return std::move(unpaced.snapshot);
}

IndicatorSnapshot build_htf_snapshot(const std::vector<Bar>& bars) {
    IndicatorSnapshot s;
    if (bars.size() < kMinBars) return s;
    s.valid = true;
    const SharedSeries series(bars);
    const std::vector<double>& closes = series.closes;
    const double last_close = closes.back();

    const AdxDmiSeries dmi = adx_dmi(bars);
    // At 20 bars the DI lines are already defined but ADX is not, so ADX can read 0 beside
    // non-zero DI values.
    s.adx = last_or(dmi.adx, 0);
    s.plus_di = last_or(dmi.plus_di, 0);
    s.minus_di = last_or(dmi.minus_di, 0);
    s.sma50 = long_average(closes, 50);
    s.sma200 = long_average(closes, 200);

    s.atr = last_or(series.atr14, 0);
    s.kalman = finite_or(series.kalman, last_close);
    s.hurst = hurst_exponent(closes);
    s.entropy = return_entropy(closes);
    s.efficiency = efficiency_ratio(closes);
    s.rsi = rsi_wilder(closes, kHtfRsiPeriod);
    macd_fields(s, series.macd, closes);

    bollinger_block(s, closes);
    // The squeeze is given the same 1.5 multiplier as in the intraday build; only volatility_block
    // gets the wider 2.
    s.squeeze = squeeze_state(bars, 2, kFullKeltner, series.squeeze_atr);
    volatility_block(s, bars, series, kHtfKeltner);
    cycle_block(s, bars, series, ClosesRsi{kHtfRsiPeriod, s.rsi});
    s.low_sweep = low_sweep_reclaim(bars);
    s.zones = zones_of(bars);
    restore_uncomputed(s);
    return s;
}

IndicatorSnapshot build_daily_snapshot(const std::vector<Bar>& bars) {
    IndicatorSnapshot s = build_htf_snapshot(bars);
    if (!bars.empty()) {
        // For 1 to 19 bars build_htf_snapshot returns early with nothing set, so the snapshot is
        // marked valid here with its other fields at their defaults. No bars at all stay invalid.
        s.valid = true;
        // Set here too because the early return skips it; a short series then holds NaN, not the
        // default.
        s.sma200 = long_average(closes_of(bars), 200);
    }
    return s;
}

}  // namespace kestrune
