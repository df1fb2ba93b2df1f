#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "market/market_records.h"
#include "scout/scout_candidates.h"
#include "scout/scout_daily_metrics.h"

namespace kestrune {

// Fewer daily bars than this give a symbol no pick.
inline constexpr std::size_t kScoutMinDailyBars = 50;

// The daily input of one candidate from its daily bars (oldest first): RSI,
// ADX with its DI lines, SMA50 and ATR of the higher-timeframe snapshot, the
// SMA200 of the daily snapshot (not a number under 200 bars) and the 20-bar
// change. Nothing under 50 bars.
std::optional<ScoutDailyMetrics> scout_metrics_from_bars(const ScoutCandidate& candidate,
                                                         const std::vector<Bar>& bars, double spy_change_20);

}  // namespace kestrune
