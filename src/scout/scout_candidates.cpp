/*
 * Narrows quotes to the names worth a daily-bar request by filtering, sorting and then cutting, in
 * that order, so the cut drops the least traded.
 */
#include "scout/scout_candidates.h"

#include <algorithm>
#include <cmath>

#include "scout/scout_excluded_symbols.h"

namespace kestrune {

std::vector<ScoutCandidate> scout_candidates(const std::vector<Quote>& quotes, const ScoutSnapshotBand& band) {
    std::vector<ScoutCandidate> candidates;
    for (const Quote& quote : quotes) {
        if (is_scout_excluded(quote.symbol)) {
            continue;
        }
        // A last trade that is 0, negative or not a number falls through to the reference price.
        const double price = quote.last > 0 ? quote.last : reference_price(quote);
        if (!std::isfinite(price) || price < band.min_price || price > band.max_price) {
            continue;
        }
        // The larger volume counts: price 10 with volume 200,000 and average 3,000,000 gives
        // 30,000,000, which clears a 20,000,000 minimum.
        const double dollar_volume = price * std::max(quote.volume, quote.average_volume);
        if (!std::isfinite(dollar_volume) || dollar_volume < band.min_dollar_vol) {
            continue;
        }
        candidates.push_back({quote.symbol, price, dollar_volume});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ScoutCandidate& a, const ScoutCandidate& b) { return a.dollar_volume > b.dollar_volume; });
    if (candidates.size() > kScoutDailyCandidates) {
        candidates.resize(kScoutDailyCandidates);
    }
    return candidates;
}

}  // namespace kestrune
