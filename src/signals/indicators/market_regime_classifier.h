#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"
#include "signals/market_regime.h"

namespace kestrune {

// One sector ETF's daily bars, oldest first.
struct SectorBars {
    std::string symbol;
    std::vector<Bar> bars;
};

// The desk-wide regime from SPY's daily bars and the sector ETFs. Leaves
// vix, vix3m, tnx and vix_inverted to the desk's macro refresh. Pure.
MarketRegime classify_market_regime(const std::vector<Bar>& spy_bars, const std::vector<SectorBars>& sectors);

}  // namespace kestrune
