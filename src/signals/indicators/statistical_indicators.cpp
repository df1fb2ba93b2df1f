#include "signals/indicators/statistical_indicators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/side_by_side_sums.h"

namespace kestrune {
namespace {


constexpr double kProcessNoise = 0.00001;
constexpr double kMeasurementNoise = 0.001;
constexpr std::size_t kKalmanMaxSteps = 10'000;

constexpr std::size_t kHurstMinValues = 100;
constexpr std::size_t kHurstMinLag = 2;
constexpr std::size_t kHurstMaxLag = 19;

constexpr std::size_t kEntropyReturns = 100;
constexpr int kEntropyBins = 10;

constexpr std::size_t kEfficiencySteps = 14;

constexpr std::size_t kShortfallReturns = 50;

constexpr std::size_t kHurstLags = kHurstMaxLag - kHurstMinLag + 1;

// Population deviation of the lagged differences x[j] - x[j - lag] for
// every lag of the Hurst fit, slot k for lag kHurstMinLag + k. Each lag's
// sums run over j in ascending order exactly as one lag alone would, but
// the lags advance side by side, so the additions of one lag no longer wait
// on each other: the same values in a fraction of the time.
KESTRUNE_SIDE_BY_SIDE_SUMS std::array<double, kHurstLags> lagged_difference_deviations(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::array<double, kHurstLags> sums{};
    std::array<double, kHurstLags> means{};
    std::array<double, kHurstLags> squares{};
    // Up to the longest lag only the shorter lags have differences.
    for (std::size_t j = kHurstMinLag; j < kHurstMaxLag; ++j) {
        for (std::size_t k = 0; kHurstMinLag + k <= j; ++k) sums[k] += x[j] - x[j - kHurstMinLag - k];
    }
    for (std::size_t j = kHurstMaxLag; j < n; ++j) {
        for (std::size_t k = 0; k < kHurstLags; ++k) sums[k] += x[j] - x[j - kHurstMinLag - k];
    }
    for (std::size_t k = 0; k < kHurstLags; ++k) means[k] = sums[k] / static_cast<double>(n - kHurstMinLag - k);
    for (std::size_t j = kHurstMinLag; j < kHurstMaxLag; ++j) {
        for (std::size_t k = 0; kHurstMinLag + k <= j; ++k) {
            const double d = x[j] - x[j - kHurstMinLag - k] - means[k];
            squares[k] += d * d;
        }
    }
    for (std::size_t j = kHurstMaxLag; j < n; ++j) {
        for (std::size_t k = 0; k < kHurstLags; ++k) {
            const double d = x[j] - x[j - kHurstMinLag - k] - means[k];
            squares[k] += d * d;
        }
    }
    std::array<double, kHurstLags> deviations{};
    for (std::size_t k = 0; k < kHurstLags; ++k) {
        deviations[k] = std::sqrt(squares[k] / static_cast<double>(n - kHurstMinLag - k));
    }
    return deviations;
}

// The natural log of every lag of the Hurst fit, slot k for lag
// kHurstMinLag + k: the same for every series, so taken once.
const std::array<double, kHurstLags>& log_lags() {
    static const std::array<double, kHurstLags> logs = [] {
        std::array<double, kHurstLags> out{};
        for (std::size_t k = 0; k < kHurstLags; ++k) out[k] = std::log(static_cast<double>(kHurstMinLag + k));
        return out;
    }();
    return logs;
}

// Feeds the series through the filter, handing each estimate to `take`.
template <typename Take>
void run_kalman(const std::vector<double>& series, Take take) {
    KalmanStep filter(series.front());
    for (const double x : series) take(filter.add(x));
}

// Log returns of elements first..n-1 (each against its predecessor). A zero,
// negative or missing price gives no usable return and is passed over, so
// nothing undefined reaches the binning.
void append_log_returns(const std::vector<double>& x, std::size_t first, std::vector<double>& out) {
    for (std::size_t i = std::max<std::size_t>(first, 1); i < x.size(); ++i) {
        if (x[i - 1] == 0) continue;
        const double r = std::log(x[i] / x[i - 1]);
        if (std::isfinite(r)) out.push_back(r);
    }
}

}  // namespace

// The Kalman gain depends on nothing but the step count, and settles on one
// value after a couple of hundred steps: the gains up to the first repeated
// state, the last of them holding from there on. (The bound only keeps a
// change of the noise constants from looping forever.)
const std::vector<double>& KalmanStep::gains() {
    static const std::vector<double> gains = [] {
        std::vector<double> out;
        double error = 1.0;
        while (out.size() < kKalmanMaxSteps) {
            const double before = error;
            error += kProcessNoise;
            const double gain = error / (error + kMeasurementNoise);
            out.push_back(gain);
            error *= 1.0 - gain;
            if (error == before) break;
        }
        return out;
    }();
    return gains;
}

std::vector<double> kalman_smooth(const std::vector<double>& series) {
    std::vector<double> out;
    if (series.empty()) return out;
    out.reserve(series.size());
    run_kalman(series, [&](double estimate) { out.push_back(estimate); });
    return out;
}

double kalman_last(const std::vector<double>& series) {
    double last = kNoValue;
    if (!series.empty()) run_kalman(series, [&](double estimate) { last = estimate; });
    return last;
}

double hurst_exponent(const std::vector<double>& series) {
    if (series.size() < kHurstMinValues) return kNoValue;
    const std::array<double, kHurstLags> deviations = lagged_difference_deviations(series);
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (std::size_t lag = kHurstMinLag; lag <= kHurstMaxLag; ++lag) {
        const double sigma = deviations[lag - kHurstMinLag];
        if (!(sigma > 0)) continue;
        const double px = log_lags()[lag - kHurstMinLag];
        const double py = std::log(std::sqrt(sigma));
        n += 1;
        sx += px;
        sy += py;
        sxy += px * py;
        sxx += px * px;
    }
    if (n < 2) return kNoValue;
    const double denominator = n * sxx - sx * sx;
    if (denominator == 0) return 0.5;
    return 2.0 * (n * sxy - sx * sy) / denominator;
}

double return_entropy(const std::vector<double>& series) {
    const std::size_t n = series.size();
    if (n < kEntropyReturns + 1) return 0.5;
    std::vector<double> returns;
    returns.reserve(kEntropyReturns);
    append_log_returns(series, n - kEntropyReturns, returns);
    if (returns.size() < kEntropyReturns) {
        returns.clear();
        append_log_returns(series, 1, returns);
        if (returns.size() > kEntropyReturns) {
            returns.erase(returns.begin(), returns.end() - static_cast<std::ptrdiff_t>(kEntropyReturns));
        }
    }
    if (returns.size() < 2) return 0.5;
    const auto [lo, hi] = std::minmax_element(returns.begin(), returns.end());
    const double low = *lo;
    const double span = *hi - low;
    if (span == 0) return 0.0;

    std::array<int, kEntropyBins> counts{};
    for (double r : returns) {
        const double position = (r - low) / span * kEntropyBins;
        const int bin = std::clamp(static_cast<int>(position), 0, kEntropyBins - 1);
        ++counts[static_cast<std::size_t>(bin)];
    }
    const double total = static_cast<double>(returns.size());
    double entropy = 0;
    for (int c : counts) {
        if (c == 0) continue;
        const double p = c / total;
        entropy -= p * std::log2(p);
    }
    return entropy / std::log2(static_cast<double>(kEntropyBins));
}

double efficiency_ratio(const std::vector<double>& series) {
    const std::size_t n = series.size();
    if (n < kEfficiencySteps + 1) return 0.5;
    const double change = std::fabs(series[n - 1] - series[n - 1 - kEfficiencySteps]);
    double path = 0;
    for (std::size_t i = n - kEfficiencySteps; i < n; ++i) path += std::fabs(series[i] - series[i - 1]);
    return path == 0 ? 0.5 : change / path;
}

double compute_expected_shortfall(const std::vector<double>& series, double confidence) {
    const std::size_t n = series.size();
    if (n < kShortfallReturns + 1) return 0.0;
    std::array<double, kShortfallReturns> returns{};
    std::size_t m = 0;
    for (std::size_t i = n - kShortfallReturns; i < n; ++i) {
        if (series[i - 1] == 0) continue;
        const double r = (series[i] - series[i - 1]) / series[i - 1];
        // A missing price would otherwise reach the sort as NaN.
        if (std::isfinite(r)) returns[m++] = r;
    }
    if (m == 0) return 0.0;
    std::sort(returns.begin(), returns.begin() + static_cast<std::ptrdiff_t>(m));

    const double last = static_cast<double>(m - 1);
    double q = (1.0 - confidence) * last;
    // An out-of-range confidence reads the worst tail rather than indexing
    // outside the returns.
    q = std::isfinite(q) ? std::clamp(q, 0.0, last) : 0.0;
    const std::size_t k = static_cast<std::size_t>(q);
    const double f = q - static_cast<double>(k);
    const double var = (1.0 - f) * returns[k] + f * returns[std::min(k + 1, m - 1)];

    double sum = 0;
    int tail = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (returns[i] > var) continue;
        sum += returns[i];
        ++tail;
    }
    return tail == 0 ? 0.0 : std::fabs(sum / tail);
}

}  // namespace kestrune
