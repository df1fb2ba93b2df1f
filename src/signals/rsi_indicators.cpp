#include "signals/rsi_indicators.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "signals/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr std::size_t kConnorsRankWindow = 100;

// Wilder's RSI fed one change at a time; only the averages after the last
// change are kept.
class WilderRsi {
public:
    explicit WilderRsi(int period) : gains_(period), losses_(period) {}

    // A missing change leaves both averages undefined at that element, as
    // the averaged series then are.
    void add(double change) {
        if (!std::isfinite(change)) {
            gain_ = loss_ = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        // Written as maxima so they compile without branches.
        const double fall = -change;
        gain_ = gains_.add(change > 0 ? change : 0.0);
        loss_ = losses_.add(fall > 0 ? fall : 0.0);
    }

    double value() const {
        const double gain = std::isfinite(gain_) ? gain_ : 0.0;
        if (!std::isfinite(loss_) || loss_ == 0) return gain != 0 ? 100.0 : 50.0;
        if (gain == 0) return 0.0;
        return 100.0 - 100.0 / (gain / loss_ + 1.0);
    }

private:
    WilderAverage gains_;
    WilderAverage losses_;
    double gain_ = std::numeric_limits<double>::quiet_NaN();
    double loss_ = std::numeric_limits<double>::quiet_NaN();
};

// RSI(2) of the up/down streak: the count of consecutive rises (positive) or
// falls (negative) ending at each element, 0 after an unchanged one.
double streak_rsi(const std::vector<double>& x) {
    WilderRsi rsi(2);
    double streak = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double previous = streak;
        if (x[i] > x[i - 1]) {
            streak = previous > 0 ? previous + 1 : 1;
        } else if (x[i] < x[i - 1]) {
            streak = previous < 0 ? previous - 1 : -1;
        } else {
            streak = 0;
        }
        rsi.add(streak - previous);
    }
    return rsi.value();
}

// Percentile of the last simple return among up to 100 returns before it. A
// return exists wherever the price before it is not 0; only the last 101 are
// read, newest first (the rank does not depend on their order).
double last_return_rank(const std::vector<double>& x) {
    std::array<double, kConnorsRankWindow + 1> returns{};
    std::size_t count = 0;
    for (std::size_t i = x.size(); i-- > 1 && count < returns.size();) {
        if (x[i - 1] != 0) returns[count++] = (x[i] - x[i - 1]) / x[i - 1];
    }
    if (count < 2) return 50.0;
    return percentile_rank(returns[0], std::span<const double>(returns.data() + 1, count - 1));
}

}  // namespace

double rsi_wilder(const std::vector<double>& series, int period) {
    if (period < 1 || static_cast<std::size_t>(period) >= series.size()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    WilderRsi rsi(period);
    for (std::size_t i = 1; i < series.size(); ++i) rsi.add(series[i] - series[i - 1]);
    return rsi.value();
}

double compute_connors_rsi(const std::vector<double>& series) {
    if (series.size() < 4) return 50.0;
    const double price_rsi = rsi_wilder(series, 3);
    return (price_rsi + streak_rsi(series) + last_return_rank(series)) / 3.0;
}

}  // namespace kestrune
