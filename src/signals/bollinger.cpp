#include "signals/bollinger.h"

#include <cmath>

#include "signals/indicator_primitives.h"

namespace kestrune {

namespace {

constexpr int band_length = 20;
constexpr double band_deviations = 2;

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0; }

}  // namespace

BollingerRead bollinger_block(const std::vector<double>& closes) {
    BollingerRead read;
    if (closes.size() < band_length) return read;

    const std::size_t last = closes.size() - 1;
    const double mid = finite_or_zero(sma_at(closes, band_length, last));
    const double deviation = finite_or_zero(rolling_stdev20_at(closes, 0, last));
    read.mid = mid;
    read.upper = mid + band_deviations * deviation;
    read.lower = mid - band_deviations * deviation;
    const double band = read.upper - read.lower;
    read.pct_b = band > 0 ? (closes.back() - read.lower) / band : 0.5;
    read.width = mid == 0 ? 0 : band / mid;
    return read;
}

}  // namespace kestrune
