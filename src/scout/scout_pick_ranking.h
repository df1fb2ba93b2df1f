#pragma once

#include <vector>

#include "scout/scout_pick.h"

namespace kestrune {

// Passed picks before the others, the higher score first within each group.
// Picks equal in both keys keep their order, so a pass ranks the same way
// every time.
void rank_scout_picks(std::vector<ScoutPick>& picks);

// The first pick of each symbol, in order; picks with an empty symbol are
// dropped. After rank_scout_picks each symbol keeps its best pick across
// books and sides.
std::vector<ScoutPick> dedupe_scout_picks(const std::vector<ScoutPick>& picks);

}  // namespace kestrune
