#include "signals/indicators/rsi_indicators.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "signals/indicators/indicator_primitives.h"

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
        gain_ = gains_.add(rise_of(change));
        loss_ = losses_.add(rise_of(-change));
    }

    bool seeded() const { return gains_.seeded(); }

    // Two finite changes once seeded (see WilderAverage::add_pair).
    void add_pair(double first, double second) {
        double skipped = 0;
        gains_.add_pair(rise_of(first), rise_of(second), skipped, gain_);
        losses_.add_pair(rise_of(-first), rise_of(-second), skipped, loss_);
    }

    // Takes the change ending at element i of the series, and the next one
    // with it when both are finite once seeded; returns the next element
    // whose change is still to come.
    std::size_t step(const std::vector<double>& series, std::size_t i) {
        const double change = series[i] - series[i - 1];
        if (seeded() && i + 1 < series.size()) {
            const double next = series[i + 1] - series[i];
            if (std::isfinite(change) && std::isfinite(next)) {
                add_pair(change, next);
                return i + 2;
            }
        }
        add(change);
        return i + 1;
    }

    double value() const {
        const double gain = std::isfinite(gain_) ? gain_ : 0.0;
        if (!std::isfinite(loss_) || loss_ == 0) return gain != 0 ? 100.0 : 50.0;
        if (gain == 0) return 0.0;
        return 100.0 - 100.0 / (gain / loss_ + 1.0);
    }

private:
    // Written as a maximum so that it compiles without a branch.
    static double rise_of(double change) { return change > 0 ? change : 0.0; }

    WilderAverage gains_;
    WilderAverage losses_;
    double gain_ = std::numeric_limits<double>::quiet_NaN();
    double loss_ = std::numeric_limits<double>::quiet_NaN();
};

// RSI(2) of the up/down streak (the count of consecutive rises, positive,
// or falls, negative, ending at each element; 0 after an unchanged one) and
// the price RSI(3), as rsi_wilder gives it: the two run side by side, so
// that neither's additions wait on the other's.
struct StreakAndPrice {
    double streak_rsi;
    double price_rsi;
};

StreakAndPrice streak_and_price_rsi(const std::vector<double>& x) {
    WilderRsi streak_rsi(2);
    WilderRsi price_rsi(3);
    std::size_t price_next = 1;
    double streak = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double previous = streak;
        // Both continuations are formed and one is chosen, so that the
        // direction of each step, which follows no pattern, is not a branch.
        const double rising = previous > 0 ? previous + 1 : 1;
        const double falling = previous < 0 ? previous - 1 : -1;
        const double unchanged_or_falling = x[i] < x[i - 1] ? falling : 0;
        streak = x[i] > x[i - 1] ? rising : unchanged_or_falling;
        streak_rsi.add(streak - previous);
        if (i == price_next) price_next = price_rsi.step(x, i);
    }
    return {streak_rsi.value(), price_rsi.value()};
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
    for (std::size_t i = 1; i < series.size();) i = rsi.step(series, i);
    return rsi.value();
}

double compute_connors_rsi(const std::vector<double>& series) {
    if (series.size() < 4) return 50.0;
    const StreakAndPrice rsis = streak_and_price_rsi(series);
    return (rsis.price_rsi + rsis.streak_rsi + last_return_rank(series)) / 3.0;
}

}  // namespace kestrune
