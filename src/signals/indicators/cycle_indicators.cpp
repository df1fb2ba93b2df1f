#include "signals/indicators/cycle_indicators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace kestrune {

namespace {

constexpr double default_cycle = 14;
constexpr std::size_t shortest_lag = 6;
constexpr std::size_t longest_lag = 50;
constexpr std::size_t correlation_window = 80;
constexpr std::size_t min_pairs = 8;
constexpr double unset_correlation = -2;

double nan() { return std::numeric_limits<double>::quiet_NaN(); }

// The changes of elements first..n-1 (each against its predecessor); NaN
// where either is missing or there is no predecessor.
std::vector<double> changes_from(const std::vector<double>& series, std::size_t first) {
    std::vector<double> changes(series.size() - first, nan());
    for (std::size_t i = std::max<std::size_t>(first, 1); i < series.size(); ++i) {
        if (std::isfinite(series[i]) && std::isfinite(series[i - 1])) changes[i - first] = series[i] - series[i - 1];
    }
    return changes;
}

// Pearson correlation of the changes with themselves `lag` bars earlier, over
// the pairs where both are present; unset with too few pairs or no variance
// on either side.
double lag_correlation(const std::vector<double>& d, std::size_t lag) {
    const auto both_present = [&](std::size_t j) { return std::isfinite(d[j]) && std::isfinite(d[j - lag]); };
    std::size_t pairs = 0;
    double mean_now = 0;
    double mean_then = 0;
    for (std::size_t j = lag; j < d.size(); ++j) {
        if (!both_present(j)) continue;
        ++pairs;
        mean_now += d[j];
        mean_then += d[j - lag];
    }
    if (pairs < min_pairs) return unset_correlation;
    mean_now /= static_cast<double>(pairs);
    mean_then /= static_cast<double>(pairs);

    double cross = 0;
    double square_now = 0;
    double square_then = 0;
    for (std::size_t j = lag; j < d.size(); ++j) {
        if (!both_present(j)) continue;
        const double now = d[j] - mean_now;
        const double then = d[j - lag] - mean_then;
        cross += now * then;
        square_now += now * now;
        square_then += then * then;
    }
    if (!(square_now > 1e-12 && square_then > 1e-12)) return unset_correlation;
    return cross / std::sqrt(square_now * square_then);
}

// A value of the series for the filter: missing values are bridged by the
// previous value (or the fallback when that is missing too).
double filter_input(const std::vector<double>& series, std::ptrdiff_t i, double fallback) {
    if (i >= 0 && std::isfinite(series[static_cast<std::size_t>(i)])) return series[static_cast<std::size_t>(i)];
    return fallback;
}

}  // namespace

double dominant_cycle(const std::vector<double>& series) {
    const std::size_t n = series.size();
    if (n < 14) return default_cycle;

    const std::size_t max_lag = std::min(n / 3, longest_lag);
    if (max_lag < shortest_lag) return static_cast<double>(shortest_lag);

    // Only the changes of the last correlation_window values are read.
    const std::size_t start = n - std::min(n, correlation_window);
    const std::vector<double> d = changes_from(series, start);
    // One slot past the longest lag so the last lag has an (unset) right neighbour.
    std::vector<double> r(max_lag + 2, unset_correlation);
    double best = unset_correlation;
    for (std::size_t lag = shortest_lag; lag <= max_lag; ++lag) {
        if (start + lag >= n) continue;
        r[lag] = lag_correlation(d, lag);
        best = std::max(best, r[lag]);
    }
    if (best < 0.15) return default_cycle;

    for (std::size_t lag = shortest_lag; lag <= max_lag; ++lag) {
        const double left = r[lag - 1];
        const double right = r[lag + 1];
        const bool strong = r[lag] >= 0.9 * best;
        const bool peak = r[lag] >= left && r[lag] >= right;
        const bool clear = r[lag] - left > 0.02 || r[lag] - right > 0.02;
        if (strong && peak && clear) return static_cast<double>(lag);
    }
    return default_cycle;
}

std::vector<double> roofing_filter(const std::vector<double>& series) {
    const std::size_t n = series.size();
    std::vector<double> result(n, nan());
    if (n <= 4) return result;

    const double omega = 0.707 * 2 * std::numbers::pi / 48;
    const double alpha = (std::cos(omega) + std::sin(omega) - 1) / std::max(std::cos(omega), 1e-9);
    const double a = std::exp(-1.414 * std::numbers::pi / 10);
    const double c2 = 2 * a * std::cos(1.414 * std::numbers::pi / 10);
    const double c3 = -a * a;
    const double c1 = 1 - c2 - c3;

    std::vector<double> high_pass(n, 0);
    const auto at = [](const std::vector<double>& v, std::ptrdiff_t i) {
        return i >= 0 ? v[static_cast<std::size_t>(i)] : 0.0;
    };
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        const double x0 = filter_input(series, i, filter_input(series, i - 1, 0));
        const double x1 = filter_input(series, i - 1, x0);
        const double x2 = filter_input(series, i - 2, x1);
        high_pass[static_cast<std::size_t>(i)] = (1 - alpha / 2) * (1 - alpha / 2) * (x0 - 2 * x1 + x2) +
                                                 2 * (1 - alpha) * at(high_pass, i - 1) -
                                                 (1 - alpha) * (1 - alpha) * at(high_pass, i - 2);
        const double previous = i >= 1 ? result[static_cast<std::size_t>(i - 1)] : 0;
        const double before = i >= 2 ? result[static_cast<std::size_t>(i - 2)] : 0;
        result[static_cast<std::size_t>(i)] =
            c1 * (high_pass[static_cast<std::size_t>(i)] + at(high_pass, i - 1)) / 2 + c2 * previous + c3 * before;
    }
    return result;
}

double fisher_transform(const std::vector<double>& series, int length) {
    const std::size_t n = series.size();
    if (length <= 1 || n < static_cast<std::size_t>(length)) return 0;

    const double last = series.back();
    if (!std::isfinite(last)) return 0;
    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = n - static_cast<std::size_t>(length); i < n; ++i) {
        if (!std::isfinite(series[i])) continue;
        highest = std::max(highest, series[i]);
        lowest = std::min(lowest, series[i]);
    }
    if (highest - lowest <= 1e-12) return 0;

    const double v = std::clamp(2 * 0.66 * ((last - lowest) / (highest - lowest) - 0.5), -0.999, 0.999);
    return 0.5 * std::log((1 + v) / (1 - v));
}

}  // namespace kestrune
