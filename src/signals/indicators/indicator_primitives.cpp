#include "signals/indicators/indicator_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

namespace kestrune {
namespace {

constexpr std::size_t kRangeBars = 14;
constexpr int kAdxPeriod = 14;
constexpr std::size_t kStdevWindow = 20;
constexpr std::size_t kVolumeLookback = 20;

// A running sum that keeps the rounding error of every addition (Neumaier's
// two-sum) so that a term later taken away again leaves nothing behind.
class CompensatedSum {
public:
    void add(double x) {
        const double total = sum_ + x;
        const double x_part = total - sum_;
        error_ += (sum_ - (total - x_part)) + (x - x_part);
        sum_ = total;
    }
    double sum() const { return sum_; }
    double error() const { return error_; }

private:
    double sum_ = 0;
    double error_ = 0;
};

// A sum that terms enter and leave. Each side is compensated on its own, so
// the two chains of additions do not wait on each other, and nothing of a
// term that has left (a spike, the level before a gap) stays in the value.
class SlidingSum {
public:
    void enter(double x) { entered_.add(x); }
    void leave(double x) { left_.add(x); }
    double value() const { return (entered_.sum() - left_.sum()) + (entered_.error() - left_.error()); }

private:
    CompensatedSum entered_;
    CompensatedSum left_;
};

// Folds every window of n consecutive elements by blocks of n (van Herk and
// Gil-Werman): a window ending in block b is a suffix of block b-1 followed
// by a prefix of block b, so with each block's prefixes and the previous
// block's suffixes at hand every window is one fold of two parts, whatever
// n is. A Scan gives the parts:
//   Part            what is folded (a sum, an extreme, ...);
//   term(j, start)  element j as a part of a window ending in the block that
//                   begins at `start` (sums take it about a pivot there);
//   fold(a, b)      a and b together; Part{} folds nothing;
//   finite(j)       false when element j leaves its windows undefined.
// on_window(end, start, part) is called for every window of finite elements,
// oldest first, with the start of the block its end lies in. Each part is
// folded from its block's edge, so an element's rounding reaches only windows
// that hold it, as when every window is folded afresh.
template <typename Scan, typename OnWindow>
void for_each_window(std::size_t size, std::size_t n, const Scan& scan, OnWindow on_window) {
    using Part = typename Scan::Part;
    if (n == 0 || size < n) return;
    // suffix[k]: elements k..n-1 of the previous block; suffix[n] is empty.
    std::vector<Part> suffix(n + 1);
    std::vector<Part> next_suffix(n + 1);
    std::size_t clean_from = n - 1;  // first end whose window holds no non-finite element
    for (std::size_t start = 0; start < size; start += n) {
        const bool full = size - start > n;  // a next block exists, so this one is full
        const std::size_t length = std::min(n, size - start);
        Part prefix{};
        Part back{};
        for (std::size_t k = 0; k < length; ++k) {
            prefix = scan.fold(prefix, scan.term(start + k, start));
            if (full) {
                // The suffixes of this block are read by windows ending in the next.
                back = scan.fold(back, scan.term(start + n - 1 - k, start + n));
                next_suffix[n - 1 - k] = back;
            }
            const std::size_t end = start + k;
            if (!scan.finite(end)) clean_from = end + n;
            if (end < clean_from) continue;
            on_window(end, start, scan.fold(suffix[k + 1], prefix));
        }
        std::swap(suffix, next_suffix);
    }
}

// Sums of a window's elements and (with kSquares) of their squares, taken
// about the first element of the block the window ends in. Every window
// ending in that block holds that element, so each term is bounded by the
// window's own spread whatever the price level, and a flat window sums to 0.
// Squares are summed in extended precision: the squares about the mean are
// what is left after subtracting the pivot's share from them, and the digits
// that subtraction cancels come out of the extra ones.
template <bool kSquares>
struct PivotSums {
    using Squares = std::conditional_t<kSquares, long double, double>;
    struct Part {
        double sum = 0;
        Squares squares = 0;
    };
    const std::vector<double>& x;

    Part term(std::size_t j, std::size_t start) const {
        const double y = x[j] - x[start];
        return {y, kSquares ? static_cast<Squares>(y) * y : 0};
    }
    static Part fold(const Part& a, const Part& b) { return {a.sum + b.sum, kSquares ? a.squares + b.squares : 0}; }
    bool finite(std::size_t j) const { return std::isfinite(x[j]); }
};

// Highest high and lowest low of a window of bars. A non-finite high or low
// makes every window holding it undefined rather than silently narrowing it.
struct BarRange {
    struct Part {
        double highest = -std::numeric_limits<double>::infinity();
        double lowest = std::numeric_limits<double>::infinity();
    };
    const std::vector<Bar>& bars;

    Part term(std::size_t j, std::size_t) const { return {bars[j].high, bars[j].low}; }
    static Part fold(const Part& a, const Part& b) {
        return {b.highest > a.highest ? b.highest : a.highest, b.lowest < a.lowest ? b.lowest : a.lowest};
    }
    bool finite(std::size_t j) const { return std::isfinite(bars[j].high) && std::isfinite(bars[j].low); }
};

// Squares of the kStdevWindow elements from `first` about their mean, in two
// passes.
double squares_about_mean(const std::vector<double>& series, std::size_t first) {
    const std::size_t last = first + kStdevWindow - 1;
    double sum = 0;
    for (std::size_t j = first; j <= last; ++j) sum += series[j];
    const double mean = sum / static_cast<double>(kStdevWindow);
    double squares = 0;
    for (std::size_t j = first; j <= last; ++j) squares += (series[j] - mean) * (series[j] - mean);
    return squares;
}

}  // namespace

double last_or(const std::vector<double>& series, double fallback) {
    return !series.empty() && std::isfinite(series.back()) ? series.back() : fallback;
}

std::vector<double> closes_of(const std::vector<Bar>& bars) {
    std::vector<double> out;
    closes_of(bars, out);
    return out;
}

void closes_of(const std::vector<Bar>& bars, std::vector<double>& out) {
    out.resize(bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) out[i] = bars[i].close;
}

double percentile_rank(double x, std::span<const double> series) {
    if (!std::isfinite(x)) return 50.0;
    // Counted in halves, without a branch: where each value falls against x
    // follows no pattern a predictor could learn. The counts are whole, so
    // the shares come out exactly as when they are summed as doubles.
    std::size_t count = 0;
    std::size_t halves_below = 0;
    for (double v : series) {
        const bool finite = std::isfinite(v);
        count += finite;
        halves_below += 2 * static_cast<std::size_t>(finite && v < x) + static_cast<std::size_t>(finite && v == x);
    }
    return count > 1 ? static_cast<double>(halves_below) * 0.5 * 100.0 / static_cast<double>(count) : 50.0;
}

double percentile_rank(double x, const std::vector<double>& series) {
    return percentile_rank(x, std::span<const double>(series));
}

std::vector<double> ema(const std::vector<double>& series, double period) {
    std::vector<double> out(series.size());
    EmaStep average(period);
    for (std::size_t i = 0; i < series.size(); ++i) out[i] = average.add(series[i]);
    return out;
}

MacdTail macd_tail(const std::vector<double>& series, double fast, double slow, double signal_period) {
    MacdSteps macd(fast, slow, signal_period);
    for (const double x : series) macd.add(x);
    return macd.tail();
}

std::vector<double> wilder_rma(const std::vector<double>& series, int n) {
    std::vector<double> out(series.size(), kNoValue);
    if (n <= 0) return out;
    WilderAverage average(n);
    const auto put = [&](std::size_t i, double value) { out[i] = value; };
    for (std::size_t i = 0; i < series.size();) i = average.step(series, i, put);
    return out;
}

double wilder_rma_last(const std::vector<double>& series, int n) {
    double last = kNoValue;
    if (n <= 0) return last;
    WilderAverage average(n);
    const auto put = [&](std::size_t, double value) { last = value; };
    for (std::size_t i = 0; i < series.size();) i = average.step(series, i, put);
    return last;
}

std::vector<double> sma(const std::vector<double>& series, int n) {
    std::vector<double> out(series.size(), kNoValue);
    if (n <= 0) return out;
    const double share = 1.0 / n;
    for_each_window(series.size(), static_cast<std::size_t>(n), PivotSums<false>{series},
                    [&](std::size_t i, std::size_t start, const PivotSums<false>::Part& window) {
                        out[i] = series[start] + window.sum * share;
                    });
    return out;
}

double sma_at(const std::vector<double>& series, int n, std::size_t end) {
    if (n <= 0 || end >= series.size() || end + 1 < static_cast<std::size_t>(n)) return kNoValue;
    double sum = 0;
    for (std::size_t j = end + 1 - static_cast<std::size_t>(n); j <= end; ++j) {
        if (!std::isfinite(series[j])) return kNoValue;
        sum += series[j];
    }
    return sum / static_cast<double>(n);
}

std::vector<double> rolling_stdev20(const std::vector<double>& series, int d) {
    std::vector<double> out(series.size(), kNoValue);
    if (d >= static_cast<int>(kStdevWindow) || series.size() < kStdevWindow) return out;
    const long double share = 1.0L / kStdevWindow;
    const long double per_degree = 1.0L / (kStdevWindow - static_cast<long double>(d));
    for_each_window(series.size(), kStdevWindow, PivotSums<true>{series},
                    [&](std::size_t i, std::size_t, const PivotSums<true>::Part& window) {
                        // The squares about the pivot less what the pivot's distance
                        // from the mean adds to them: the squares about the mean.
                        const long double sum = window.sum;
                        const long double about_mean = window.squares - sum * sum * share;
                        out[i] = std::sqrt(static_cast<double>((about_mean > 0 ? about_mean : 0.0L) * per_degree));
                    });
    return out;
}

double rolling_stdev20_at(const std::vector<double>& series, int d, std::size_t end) {
    if (d >= static_cast<int>(kStdevWindow) || end >= series.size() || end + 1 < kStdevWindow) return kNoValue;
    return std::sqrt(squares_about_mean(series, end + 1 - kStdevWindow) /
                     (static_cast<double>(kStdevWindow) - static_cast<double>(d)));
}

StochasticSeries stochastic(const std::vector<Bar>& bars) {
    StochasticSeries out;
    out.k.assign(bars.size(), kNoValue);
    for_each_window(bars.size(), kRangeBars, BarRange{bars},
                    [&](std::size_t i, std::size_t, const BarRange::Part& window) {
                        const double range = window.highest - window.lowest;
                        out.k[i] = range != 0 ? (bars[i].close - window.lowest) / range * 100.0 : 50.0;
                    });
    out.d = sma(out.k, 3);
    return out;
}

std::vector<double> williams_r_series(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), kNoValue);
    for_each_window(bars.size(), kRangeBars, BarRange{bars},
                    [&](std::size_t i, std::size_t, const BarRange::Part& window) {
                        const double range = window.highest - window.lowest;
                        out[i] = range != 0 ? (window.highest - bars[i].close) / range * -100.0 : -50.0;
                    });
    return out;
}

double true_range_at(const std::vector<Bar>& bars, std::size_t i) {
    double tr = bars[i].high - bars[i].low;
    if (i > 0) {
        const double prev_close = bars[i - 1].close;
        const double up = std::fabs(bars[i].high - prev_close);
        const double down = std::fabs(bars[i].low - prev_close);
        if (up > tr) tr = up;
        if (down > tr) tr = down;
    }
    return tr;
}

std::vector<double> true_range(const std::vector<Bar>& bars) {
    std::vector<double> out;
    true_range(bars, out);
    return out;
}

void true_range(const std::vector<Bar>& bars, std::vector<double>& out) {
    out.resize(bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) out[i] = true_range_at(bars, i);
}

AdxDmiSeries adx_dmi(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    AdxDmiSeries out;
    out.adx.assign(n, kNoValue);
    out.plus_di.assign(n, kNoValue);
    out.minus_di.assign(n, kNoValue);
    WilderAverage atr(kAdxPeriod);
    WilderAverage plus_smooth(kAdxPeriod);
    WilderAverage minus_smooth(kAdxPeriod);
    WilderAverage adx(kAdxPeriod);
    for (std::size_t i = 0; i < n; ++i) {
        const double average_range = atr.add(true_range_at(bars, i));
        // Bar 0 has no movement; NaN keeps it out of the seeds.
        double plus_dm = kNoValue;
        double minus_dm = kNoValue;
        if (i > 0) {
            const double up = bars[i].high - bars[i - 1].high;
            const double down = bars[i - 1].low - bars[i].low;
            plus_dm = (up > down && up > 0) ? up : 0.0;
            minus_dm = (down > up && down > 0) ? down : 0.0;
        }
        const double plus_average = plus_smooth.add(plus_dm);
        const double minus_average = minus_smooth.add(minus_dm);

        double dx = kNoValue;
        if (std::isfinite(average_range) && std::isfinite(plus_average) && std::isfinite(minus_average)) {
            const double range = average_range == 0 ? 1e-9 : average_range;
            const double plus = plus_average / range * 100.0;
            const double minus = minus_average / range * 100.0;
            out.plus_di[i] = plus;
            out.minus_di[i] = minus;
            if (plus + minus != 0) dx = std::fabs(plus - minus) * 100.0 / (plus + minus);
        }
        out.adx[i] = adx.add(dx);
    }
    return out;
}

namespace {

// relative_volume's defined values of bars from..n-1, each handed to
// put(i, value). The sums start afresh at bar 1 and every kVolumeLookback
// bars after it, so a walk begun at one of those bars gives the values a
// walk from bar 1 gives from there on.
template <typename Put>
void walk_relative_volume(const std::vector<Bar>& bars, std::size_t from, Put put) {
    // The finite volumes of bars first..i-1 (their count varies with the
    // missing ones): summed afresh once per lookback, then slid one bar at a
    // time. Nonzero volumes are counted so that an all-zero window is known
    // to sum to exactly 0.
    SlidingSum sum;
    int count = 0;
    int nonzero = 0;
    const auto take = [&](double volume, int step) {
        if (!std::isfinite(volume)) return;
        if (step > 0) {
            sum.enter(volume);
        } else {
            sum.leave(volume);
        }
        count += step;
        if (volume != 0) nonzero += step;
    };
    std::size_t refresh_at = 0;
    for (std::size_t i = from; i < bars.size(); ++i) {
        const std::size_t first = i > kVolumeLookback ? i - kVolumeLookback : 0;
        if (i >= refresh_at) {
            sum = SlidingSum{};
            count = nonzero = 0;
            for (std::size_t j = first; j < i; ++j) take(bars[j].volume, 1);
            refresh_at = i + kVolumeLookback;
        } else {
            take(bars[i - 1].volume, 1);
            if (first > 0) take(bars[first - 1].volume, -1);
        }
        if (nonzero == 0) continue;
        const double total = sum.value();
        if (total != 0) put(i, bars[i].volume / (total / count));
    }
}

}  // namespace

std::vector<double> relative_volume(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), 0.0);
    walk_relative_volume(bars, 1, [&](std::size_t i, double value) { out[i] = value; });
    return out;
}

double last_relative_volume(const std::vector<Bar>& bars) {
    if (bars.size() < 2) return 0.0;
    const std::size_t last = bars.size() - 1;
    double value = 0.0;
    walk_relative_volume(bars, 1 + (last - 1) / kVolumeLookback * kVolumeLookback, [&](std::size_t i, double v) {
        if (i == last) value = v;
    });
    return value;
}

}  // namespace kestrune
