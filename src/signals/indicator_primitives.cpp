/*
 * Computes averages, ranges and oscillators over whole series, for further indicators to build on.
 * The averages start from a NaN-filled vector of the input's length, so positions line up with the
 * bars and warm-up elements stay marked as missing. That marking lets the functions chain: the
 * stochastic feeds %K to the simple average, and the directional index runs true range, both
 * directional moves and finally their spread through the Wilder average. Relative volume differs
 * in using 0 for what it cannot form.
 */
#include "signals/indicator_primitives.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kRangeBars = 14;
constexpr int kAdxPeriod = 14;
constexpr std::size_t kStdevWindow = 20;
constexpr std::size_t kVolumeLookback = 20;

struct HighLow {
    double highest = 0;
    double lowest = 0;
    bool finite = false;
};

// Highest high and lowest low of bars first..last. A non-finite high or low
// makes the whole window undefined rather than silently narrowing it.
HighLow high_low(const std::vector<Bar>& bars, std::size_t first, std::size_t last) {
    HighLow out{bars[first].high, bars[first].low, true};
    for (std::size_t j = first; j <= last; ++j) {
        const Bar& b = bars[j];
        if (!std::isfinite(b.high) || !std::isfinite(b.low)) return HighLow{};
        if (b.high > out.highest) out.highest = b.high;
        if (b.low < out.lowest) out.lowest = b.low;
    }
    return out;
}

}  // namespace

std::vector<double> closes_of(const std::vector<Bar>& bars) {
    std::vector<double> out;
    out.reserve(bars.size());
    for (const Bar& b : bars) out.push_back(b.close);
    return out;
}

double percentile_rank(double x, std::span<const double> series) {
    if (!std::isfinite(x)) return 50.0;
    double count = 0;
    double below = 0;
    for (double v : series) {
        if (!std::isfinite(v)) continue;
        count += 1;
        if (v < x) {
            below += 1;
        } else if (v == x) {
            // For x = 3 in 1, 3, 5, 7 this gives below = 1 + 0.5, so the rank is 1.5 * 100 / 4 =
            // 37.5.
            below += 0.5;
        }
    }
    return count > 1 ? below * 100.0 / count : 50.0;
}

double percentile_rank(double x, const std::vector<double>& series) {
    return percentile_rank(x, std::span<const double>(series));
}

std::vector<double> ema(const std::vector<double>& series, double period) {
    std::vector<double> out(series.size(), kNaN);
    const double decay = 1.0 - 2.0 / (period + 1.0);
    double weight = 0;
    double sum = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Dividing by the accumulated weight removes the pull towards 0 at the start. With period
        // 9 the decay is 0.8, so 10 then 20 give sums 10 and 28 over weights 1 and 1.8, or 10 and
        // about 15.56.
        weight = weight * decay + 1.0;
        sum = sum * decay + (std::isfinite(series[i]) ? series[i] : 0.0);
        // A period under 1 turns the decay negative and the weight can reach 0: period 0 gives
        // weights 1, 0, 1, 0.
        if (weight > 0) out[i] = sum / weight;
    }
    return out;
}

std::vector<double> wilder_rma(const std::vector<double>& series, int n) {
    std::vector<double> out(series.size(), kNaN);
    if (n <= 0) return out;
    const double period = n;
    int seen = 0;
    double seed_sum = 0;
    double rma = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const double x = series[i];
        // A gap leaves the seed and the running average untouched, and the next finite value
        // carries on from there.
        if (!std::isfinite(x)) continue;
        if (seen < n) {
            seed_sum += x;
            if (++seen < n) continue;
            // With n = 3, the values 3, 6, 9 seed 6 at the third, and a following 12 gives (12 + 2
            // * 6) / 3 = 8.
            rma = seed_sum / period;
        } else {
            rma = (x + (period - 1.0) * rma) / period;
        }
        out[i] = rma;
    }
    return out;
}

std::vector<double> sma(const std::vector<double>& series, int n) {
    std::vector<double> out(series.size(), kNaN);
    if (n <= 0) return out;
    const std::size_t window = static_cast<std::size_t>(n);
    // Summing each window afresh keeps results exact for flat series, which
    // equality tests downstream depend on; windows are short.
    std::size_t last_missing = 0;
    bool any_missing = false;
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (!std::isfinite(series[i])) {
            last_missing = i;
            any_missing = true;
        }
        if (i + 1 < window) continue;
        const std::size_t first = i + 1 - window;
        // The latest gap is enough to remember: windows only move forward, so one that has passed
        // it has passed every earlier gap.
        if (any_missing && last_missing >= first) continue;
        double sum = 0;
        for (std::size_t j = first; j <= i; ++j) sum += series[j];
        out[i] = sum / static_cast<double>(n);
    }
    return out;
}

std::vector<double> rolling_stdev20(const std::vector<double>& series, int d) {
    std::vector<double> out(series.size(), kNaN);
    if (d >= static_cast<int>(kStdevWindow) || series.size() < kStdevWindow) return out;
    const double divisor = static_cast<double>(kStdevWindow) - static_cast<double>(d);
    for (std::size_t i = kStdevWindow - 1; i < series.size(); ++i) {
        const std::size_t first = i + 1 - kStdevWindow;
        double sum = 0;
        // A non-finite element turns each window holding it into NaN, and later windows recover
        // because their sums start afresh.
        for (std::size_t j = first; j <= i; ++j) sum += series[j];
        const double mean = sum / static_cast<double>(kStdevWindow);
        double squares = 0;
        for (std::size_t j = first; j <= i; ++j) squares += (series[j] - mean) * (series[j] - mean);
        out[i] = std::sqrt(squares / divisor);
    }
    return out;
}

StochasticSeries stochastic(const std::vector<Bar>& bars) {
    StochasticSeries out;
    out.k.assign(bars.size(), kNaN);
    for (std::size_t i = kRangeBars - 1; i < bars.size(); ++i) {
        const HighLow hl = high_low(bars, i + 1 - kRangeBars, i);
        if (!hl.finite) continue;
        const double range = hl.highest - hl.lowest;
        // High 110, low 100 and close 107 give 70; a window without range reads as the midpoint.
        out.k[i] = range != 0 ? (bars[i].close - hl.lowest) / range * 100.0 : 50.0;
    }
    // Counting from 0, %K begins at bar 13 at the earliest, so its average begins at bar 15.
    out.d = sma(out.k, 3);
    return out;
}

std::vector<double> williams_r_series(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), kNaN);
    for (std::size_t i = kRangeBars - 1; i < bars.size(); ++i) {
        const HighLow hl = high_low(bars, i + 1 - kRangeBars, i);
        if (!hl.finite) continue;
        const double range = hl.highest - hl.lowest;
        out[i] = range != 0 ? (hl.highest - bars[i].close) / range * -100.0 : -50.0;
    }
    return out;
}

std::vector<double> true_range(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), kNaN);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        double tr = bars[i].high - bars[i].low;
        if (i > 0) {
            const double prev_close = bars[i - 1].close;
            // After a close of 100, a bar from 103 to 105 has a true range of 5, not 2. A NaN
            // previous close fails both comparisons and leaves the bar's own range.
            const double up = std::fabs(bars[i].high - prev_close);
            const double down = std::fabs(bars[i].low - prev_close);
            if (up > tr) tr = up;
            if (down > tr) tr = down;
        }
        out[i] = tr;
    }
    return out;
}

AdxDmiSeries adx_dmi(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    const std::vector<double> atr = wilder_rma(true_range(bars), kAdxPeriod);

    std::vector<double> plus_dm(n, kNaN);
    std::vector<double> minus_dm(n, kNaN);
    // Bar 0 has no predecessor and stays NaN, so the averages of these moves start one bar after
    // the average true range.
    for (std::size_t i = 1; i < n; ++i) {
        const double up = bars[i].high - bars[i - 1].high;
        const double down = bars[i - 1].low - bars[i].low;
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
        if (!std::isfinite(atr[i]) || !std::isfinite(plus_smooth[i]) ||
            !std::isfinite(minus_smooth[i])) {
            continue;
        }
        // Keeps bars without any movement at 0 / 1e-9 = 0 instead of 0 / 0.
        const double range = atr[i] == 0 ? 1e-9 : atr[i];
        const double plus = plus_smooth[i] / range * 100.0;
        const double minus = minus_smooth[i] / range * 100.0;
        out.plus_di[i] = plus;
        out.minus_di[i] = minus;
        // With +DI 30 and -DI 10 this is 50. When both are 0 the element stays NaN, which the last
        // smoothing skips rather than averaging in as 0.
        if (plus + minus != 0) dx[i] = std::fabs(plus - minus) * 100.0 / (plus + minus);
    }
    out.adx = wilder_rma(dx, kAdxPeriod);
    return out;
}

std::vector<double> relative_volume(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), 0.0);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        // The window ends before bar i, so a volume spike does not raise the mean it is measured
        // against.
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

}  // namespace kestrune
