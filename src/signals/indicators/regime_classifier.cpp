/*
 * Sorts an indicator snapshot into one of five class texts, finds the weights for such a text, and
 * keeps a label from flipping on brief changes. The class text is the only link between
 * classify_regime and regime_weights, which matches it against the table exactly. label_hysteresis
 * keeps its memory in the state its caller passes in, so sightings must arrive in order.
 */
#include "signals/indicators/regime_classifier.h"

#include <algorithm>
#include <array>

namespace kestrune {

namespace {

struct WeightRow {
    std::string_view regime_class;
    double trend, momentum, pattern, volatility, flow, structure, macro;
    double factor;
};

// Each row sums to 100; the last row also serves every unknown text.
constexpr std::array<WeightRow, 5> kWeightRows{{
    {kRegimeStrongTrend, 30, 25, 5, 10, 15, 10, 5, 1.0},
    {kRegimeRange, 10, 10, 30, 10, 15, 20, 5, 0.8},
    {kRegimeVolExpansion, 20, 20, 0, 20, 25, 10, 5, 0.7},
    {kRegimeVolCrush, 10, 5, 15, 25, 15, 20, 10, 0.4},
    {kRegimeTransition, 15, 15, 12, 15, 15, 18, 10, 0.6},
}};

}  // namespace

std::string classify_regime(const IndicatorSnapshot& s) {
    // A Hurst of 0 reads as 0.5, which fails the 0.55 test, so a high ADX alone gives no strong
    // trend.
    const double hurst = s.hurst == 0 ? 0.5 : s.hurst;
    if (s.squeeze == "FIRED_LONG" || s.squeeze == "FIRED_SHORT") return std::string(kRegimeVolExpansion);
    if (s.adx > 25 && hurst > 0.55) return std::string(kRegimeStrongTrend);
    if (s.adx > 0 && s.adx < 18 && s.choppiness > 60) return std::string(kRegimeRange);
    if (s.bandwidth_percentile >= 80 || s.atr_percentile >= 80) return std::string(kRegimeVolExpansion);
    if (s.bandwidth_percentile <= 20 && s.volume_ratio50 < 0.8) return std::string(kRegimeVolCrush);
    return std::string(kRegimeTransition);
}

void regime_weights(MarketRegime& regime, std::string_view regime_class) {
    const auto found = std::find_if(kWeightRows.begin(), kWeightRows.end(),
                                    [&](const WeightRow& row) { return row.regime_class == regime_class; });
    const WeightRow& row = found == kWeightRows.end() ? kWeightRows.back() : *found;
    regime.regime_class = std::string(row.regime_class);
    regime.weight_trend = row.trend;
    regime.weight_momentum = row.momentum;
    regime.weight_pattern = row.pattern;
    regime.weight_volatility = row.volatility;
    regime.weight_flow = row.flow;
    regime.weight_structure = row.structure;
    regime.weight_macro = row.macro;
    regime.regime_factor = row.factor;
}

std::string label_hysteresis(LabelHysteresis& state, const std::string& label, int k) {
    const int dwell = std::max(k, 1);
    // Returns before the count is touched, so B, empty, B still counts as two sightings of B in a
    // row.
    if (label.empty()) return state.current;
    if (state.current.empty() || label == state.current) {
        state.current = label;
        state.candidate.clear();
        state.count = 0;
        return state.current;
    }
    // With k = 3 and A in force, B B A B B B switches on the sixth sighting: the A in between
    // clears the count of 2. With k = 1 the first B switches at once.
    if (label == state.candidate) {
        ++state.count;
    } else {
        state.candidate = label;
        state.count = 1;
    }
    if (state.count >= dwell) {
        state.current = std::move(state.candidate);
        state.candidate.clear();
        state.count = 0;
    }
    return state.current;
}

}  // namespace kestrune
