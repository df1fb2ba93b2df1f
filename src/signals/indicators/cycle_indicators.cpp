#include "signals/indicators/cycle_indicators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>

#include "signals/indicators/side_by_side_sums.h"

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

using LagTable = std::array<double, longest_lag + 2>;

// Pearson correlation of the changes with themselves `lag` bars earlier, for
// every lag from shortest_lag to max_lag, over the pairs where both are
// present; unset with too few pairs or no variance on either side. Each
// lag's sums run over the pairs in order as one lag alone would; the lags
// advance side by side so that their additions do not wait on each other.
// A pair with a side missing is weighed by 0 and so adds a zero, which
// leaves a sum begun at +0 as it was.
KESTRUNE_SIDE_BY_SIDE_SUMS LagTable lag_correlations(const std::vector<double>& changes, std::size_t max_lag) {
    const std::size_t n = changes.size();
    // Each also backwards (element j at n - 1 - j), so that the earlier side
    // of every lag at one j lies in ascending order.
    std::array<double, correlation_window> d{};
    std::array<double, correlation_window> present{};
    std::array<double, correlation_window> d_back{};
    std::array<double, correlation_window> present_back{};
    for (std::size_t j = 0; j < n; ++j) {
        present[j] = present_back[n - 1 - j] = std::isfinite(changes[j]) ? 1.0 : 0.0;
        d[j] = d_back[n - 1 - j] = std::isfinite(changes[j]) ? changes[j] : 0.0;
    }
    LagTable pairs{};
    LagTable sum_now{};
    LagTable sum_then{};
    for (std::size_t j = shortest_lag; j < n; ++j) {
        const std::size_t last_lag = std::min(j, max_lag);
        for (std::size_t lag = shortest_lag; lag <= last_lag; ++lag) {
            const std::size_t then = n - 1 - j + lag;
            const double weight = present[j] * present_back[then];
            pairs[lag] += weight;
            sum_now[lag] += d[j] * weight;
            sum_then[lag] += d_back[then] * weight;
        }
    }
    LagTable mean_now{};
    LagTable mean_then{};
    for (std::size_t lag = shortest_lag; lag <= max_lag; ++lag) {
        // A lag without pairs is unset below; its means stay 0 here.
        if (pairs[lag] == 0) continue;
        mean_now[lag] = sum_now[lag] / pairs[lag];
        mean_then[lag] = sum_then[lag] / pairs[lag];
    }
    LagTable cross{};
    LagTable square_now{};
    LagTable square_then{};
    for (std::size_t j = shortest_lag; j < n; ++j) {
        const std::size_t last_lag = std::min(j, max_lag);
        for (std::size_t lag = shortest_lag; lag <= last_lag; ++lag) {
            const std::size_t back = n - 1 - j + lag;
            const double weight = present[j] * present_back[back];
            const double now = (d[j] - mean_now[lag]) * weight;
            const double then = (d_back[back] - mean_then[lag]) * weight;
            cross[lag] += now * then;
            square_now[lag] += now * now;
            square_then[lag] += then * then;
        }
    }
    LagTable r;
    r.fill(unset_correlation);
    for (std::size_t lag = shortest_lag; lag <= max_lag; ++lag) {
        if (pairs[lag] < static_cast<double>(min_pairs)) continue;
        if (!(square_now[lag] > 1e-12 && square_then[lag] > 1e-12)) continue;
        r[lag] = cross[lag] / std::sqrt(square_now[lag] * square_then[lag]);
    }
    return r;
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
    LagTable r = lag_correlations(d, max_lag);
    double best = unset_correlation;
    for (std::size_t lag = shortest_lag; lag <= max_lag; ++lag) {
        if (start + lag >= n) r[lag] = unset_correlation;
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

RoofingStep::RoofingStep() {
    const double omega = 0.707 * 2 * std::numbers::pi / 48;
    const double alpha = (std::cos(omega) + std::sin(omega) - 1) / std::max(std::cos(omega), 1e-9);
    const double a = std::exp(-1.414 * std::numbers::pi / 10);
    c2_ = 2 * a * std::cos(1.414 * std::numbers::pi / 10);
    c3_ = -a * a;
    c1_ = 1 - c2_ - c3_;
    input_gain_ = (1 - alpha / 2) * (1 - alpha / 2);
    pole_once_ = 2 * (1 - alpha);
    pole_twice_ = (1 - alpha) * (1 - alpha);
}

std::vector<double> roofing_filter(const std::vector<double>& series) {
    const std::size_t n = series.size();
    std::vector<double> result(n, nan());
    if (n <= kRoofingFewest) return result;
    RoofingStep filter;
    for (std::size_t i = 0; i < n; ++i) result[i] = filter.add(series[i]);
    return result;
}

double fisher_transform(std::span<const double> series, int length) {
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

double fisher_transform(const std::vector<double>& series, int length) {
    return fisher_transform(std::span<const double>(series), length);
}

}  // namespace kestrune
