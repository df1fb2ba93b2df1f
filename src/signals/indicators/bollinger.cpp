/*
 * Fills the snapshot's Bollinger fields from the last 20 closes, resetting them first so that a
 * reused snapshot with too few closes keeps no earlier bands.
 */
#include "signals/indicators/bollinger.h"

#include <cmath>

#include "signals/indicators/indicator_primitives.h"

namespace kestrune {

namespace {

constexpr int band_length = 20;
constexpr double band_deviations = 2;

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0; }

}  // namespace

void bollinger_block(IndicatorSnapshot& snapshot, const std::vector<double>& closes) {
    const IndicatorSnapshot defaults;
    snapshot.bb_mid = defaults.bb_mid;
    snapshot.bb_upper = defaults.bb_upper;
    snapshot.bb_lower = defaults.bb_lower;
    snapshot.bb_percent_b = defaults.bb_percent_b;
    snapshot.bb_bandwidth = defaults.bb_bandwidth;
    if (closes.size() < band_length) return;

    const std::size_t last = closes.size() - 1;
    // A mean that is not finite reads as 0, and such a deviation closes the bands onto the mean.
    const double mid = finite_or_zero(sma_at(closes, band_length, last));
    const double deviation = finite_or_zero(rolling_stdev20_at(closes, 0, last));
    snapshot.bb_mid = mid;
    snapshot.bb_upper = mid + band_deviations * deviation;
    snapshot.bb_lower = mid - band_deviations * deviation;
    const double band = snapshot.bb_upper - snapshot.bb_lower;
    // Mean 100 and deviation 5 give bands 90 and 110, so a close of 105 reads 0.75 and the
    // bandwidth is 0.2.
    snapshot.bb_percent_b = band > 0 ? (closes.back() - snapshot.bb_lower) / band : 0.5;
    snapshot.bb_bandwidth = mid == 0 ? 0 : band / mid;
}

}  // namespace kestrune
