/*
 * Orders picks and thins them to one per symbol; ranking has to run first, since the dedupe keeps
 * whichever pick it meets first.
 */
#include "scout/scout_pick_ranking.h"

#include <algorithm>
#include <unordered_set>

namespace kestrune {

void rank_scout_picks(std::vector<ScoutPick>& picks) {
    std::stable_sort(picks.begin(), picks.end(), [](const ScoutPick& a, const ScoutPick& b) {
        if (a.passed != b.passed) {
            return a.passed;
        }
        return a.score > b.score;
    });
}

std::vector<ScoutPick> dedupe_scout_picks(const std::vector<ScoutPick>& picks) {
    std::vector<ScoutPick> kept;
    std::unordered_set<std::string> seen;
    for (const ScoutPick& pick : picks) {
        // The insert reports false for a symbol already seen, so later picks of it are dropped.
        if (!pick.symbol.empty() && seen.insert(pick.symbol).second) {
            kept.push_back(pick);
        }
    }
    return kept;
}

}  // namespace kestrune
