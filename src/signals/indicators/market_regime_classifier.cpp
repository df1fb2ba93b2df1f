/*
 * Fills one MarketRegime in two independent steps. SPY's higher-timeframe snapshot gives the
 * regime name, stress, weights and choppiness; the sector bars give breadth, weak sectors, leaders
 * and laggards. Too few bars for either step leave its fields at their defaults.
 */
#include "signals/indicators/market_regime_classifier.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/regime_classifier.h"

namespace kestrune {
namespace {

constexpr std::size_t kMinSpyBars = 20;
constexpr std::size_t kMinSectorBars = 25;
constexpr std::size_t kReturnBars = 20;
constexpr std::size_t kRankedSectors = 3;
constexpr std::size_t kMinRankedPairs = 6;

void classify_spy(MarketRegime& regime, const std::vector<Bar>& bars) {
    const IndicatorSnapshot s = build_htf_snapshot(bars);
    const double close = bars.back().close;
    // A not-a-number sma50 (under 50 bars) makes every comparison false.
    const bool uptrend = s.plus_di > s.minus_di && (s.sma50 <= 0 || close > s.sma50);
    // Equal DI lines, or a close on the wrong side of the average, make neither trend true and end
    // in CHOPPY.
    const bool downtrend = s.minus_di > s.plus_di && (s.sma50 <= 0 || s.sma50 > close);
    // ATR as a share of price: 10 on a close of 400 is 0.025, which in a downtrend gives
    // BEAR_VOLATILE with stress 1, while 9 gives 0.0225, the same name with stress 0.
    const double atr_pct = close > 0 && s.atr > 0 ? s.atr / close : 0;
    if (downtrend) {
        regime.regime_name = atr_pct >= 0.02 ? "BEAR_VOLATILE" : "BEAR";
        regime.stress = atr_pct >= 0.025 ? 1 : 0;
    } else if (uptrend) {
        regime.regime_name = atr_pct >= 0.02 ? "BULL_VOLATILE" : "BULL_QUIET";
        regime.stress = atr_pct < 0.02 ? -1 : 0;
    } else {
        regime.regime_name = "CHOPPY";
        regime.stress = 0;
    }
    regime_weights(regime, classify_regime(s));
    regime.choppiness = s.choppiness;
}

void classify_sectors(MarketRegime& regime, const std::vector<SectorBars>& sectors) {
    std::vector<std::pair<std::string, double>> returns;
    int usable = 0;
    int above = 0;
    for (const SectorBars& row : sectors) {
        if (row.bars.size() < kMinSectorBars) continue;
        const double last = row.bars.back().close;
        // Twenty bars before the last: with 25 bars, index 4 against index 24.
        const double earlier = row.bars[row.bars.size() - 1 - kReturnBars].close;
        const double ret20 = earlier > 0 ? (last - earlier) / earlier : 0;
        // A damaged close must not reach the ranking's comparisons as NaN.
        returns.emplace_back(row.symbol, std::isfinite(ret20) ? ret20 : 0);

        const std::vector<double> average = sma(closes_of(row.bars), 20);
        const double m = average.empty() ? std::nan("") : average.back();
        ++usable;
        // A close level with its average, or a NaN average, is neither above nor weak, yet still
        // counts in the breadth's divisor.
        if (m > 0 && last > m) {
            ++above;
        } else if (std::isfinite(m) && m > 0 && m > last) {
            regime.weak_sectors.push_back(row.symbol);
        }
    }
    if (usable > 0) regime.breadth = static_cast<double>(above) / usable;
    // Six returns are the fewest for which three leaders and three laggards cannot overlap.
    if (returns.size() < kMinRankedPairs) return;
    // Stable, so equal returns keep the order of the input; the weakest sector ends up last among
    // the laggards.
    std::stable_sort(returns.begin(), returns.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < kRankedSectors; ++i) regime.sector_leaders.push_back(returns[i].first);
    for (std::size_t i = returns.size() - kRankedSectors; i < returns.size(); ++i) {
        regime.sector_laggards.push_back(returns[i].first);
    }
}

}  // namespace

MarketRegime classify_market_regime(const std::vector<Bar>& spy_bars, const std::vector<SectorBars>& sectors) {
    MarketRegime regime;
    if (spy_bars.size() >= kMinSpyBars) classify_spy(regime, spy_bars);
    classify_sectors(regime, sectors);
    return regime;
}

}  // namespace kestrune
