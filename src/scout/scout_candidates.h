#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// Only this many of the most traded survivors get a daily-history request.
inline constexpr std::size_t kScoutDailyCandidates = 60;

// One quote that passed the snapshot filter.
struct ScoutCandidate {
    std::string symbol;
    double price = 0;
    double dollar_volume = 0;
};

// The desk's snapshot thresholds, taken at the Scout's edge.
struct ScoutSnapshotBand {
    double min_price = 8;
    double max_price = 400;
    double min_dollar_vol = 20'000'000;
};

// The snapshot filter and the cut: quotes not in the excluded set, priced
// (last trade, else the reference price) inside the band and trading at least
// the minimum dollar volume (price x max(volume, average volume)), largest
// dollar volume first, at most 60. A quote whose price or dollar volume is not
// a finite number is skipped, so the order is always defined; equal dollar
// volumes keep the quotes' order.
std::vector<ScoutCandidate> scout_candidates(const std::vector<Quote>& quotes, const ScoutSnapshotBand& band);

}  // namespace kestrune
