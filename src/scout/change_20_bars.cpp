/*
 * Gives the price change over 20 bars as a fraction: a rise from 100 to 105 is 0.05.
 */
#include "scout/change_20_bars.h"

namespace kestrune {

double change_20_bars(std::span<const Bar> bars) {
    constexpr std::size_t kLookback = 20;
    if (bars.size() <= kLookback) {
        return 0;
    }
    const double earlier = bars[bars.size() - 1 - kLookback].close;
    // Negated so that a NaN close gives 0 as well.
    if (!(earlier > 0)) {
        return 0;
    }
    return (bars.back().close - earlier) / earlier;
}

}  // namespace kestrune
