#include "signals/rsi_indicators.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "signals/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr std::size_t kConnorsRankWindow = 100;

std::vector<double> up_down_streaks(const std::vector<double>& x) {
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

double last_return_rank(const std::vector<double>& x) {
    std::vector<double> returns;
    returns.reserve(x.size());
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] != 0) returns.push_back((x[i] - x[i - 1]) / x[i - 1]);
    }
    if (returns.size() < 2) return 50.0;
    const std::size_t before = returns.size() - 1;
    const std::size_t first = before > kConnorsRankWindow ? before - kConnorsRankWindow : 0;
    return percentile_rank(returns.back(), std::span<const double>(returns.data() + first, before - first));
}

}  // namespace

double rsi_wilder(const std::vector<double>& series, int period) {
    if (period < 1 || static_cast<std::size_t>(period) >= series.size()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Element 0 has no change; NaN keeps it out of the Wilder seed.
    std::vector<double> gains(series.size(), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> losses(series.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 1; i < series.size(); ++i) {
        const double change = series[i] - series[i - 1];
        if (!std::isfinite(change)) continue;
        gains[i] = change > 0 ? change : 0.0;
        losses[i] = change < 0 ? -change : 0.0;
    }
    double gain = wilder_rma(gains, period).back();
    const double loss = wilder_rma(losses, period).back();
    if (!std::isfinite(gain)) gain = 0;
    if (!std::isfinite(loss) || loss == 0) return gain != 0 ? 100.0 : 50.0;
    if (gain == 0) return 0.0;
    return 100.0 - 100.0 / (gain / loss + 1.0);
}

double compute_connors_rsi(const std::vector<double>& series) {
    if (series.size() < 4) return 50.0;
    const double price_rsi = rsi_wilder(series, 3);
    const double streak_rsi = rsi_wilder(up_down_streaks(series), 2);
    return (price_rsi + streak_rsi + last_return_rank(series)) / 3.0;
}

}  // namespace kestrune
