#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scout/scout_pick.h"

namespace kestrune {

// No apply grows the watchlist past this many names.
inline constexpr std::size_t kScoutWatchCeiling = 48;

// What an apply adds to the watchlist from a pass's picks.
struct ScoutWatchAdditions {
    std::vector<ScoutPick> added;   // passed picks of the side not listed yet, in pick order
    std::size_t side_picks = 0;     // picks of the chosen side, passed or not
    std::size_t long_yes = 0;       // passed long picks of the side
    std::size_t short_yes = 0;      // passed short picks of the side
};

// The passed picks of `side` ("short": short picks only; "both": all; any
// other text: the long ones) whose valid ticker is not on the watchlist, at
// most max(watch_limit, 1) of them and never past the ceiling. Only adds:
// nothing listed is dropped.
ScoutWatchAdditions scout_watch_additions(const std::vector<ScoutPick>& picks,
                                          const std::vector<std::string>& watchlist, std::string_view side,
                                          int watch_limit);

// The apply's message for the Scout status line and the desk note.
std::string scout_additions_message(const ScoutWatchAdditions& additions, std::string_view side);

}  // namespace kestrune
