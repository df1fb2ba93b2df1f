#pragma once

#include <string>

#include "scout/scout_pick.h"

// The Scout tab's rules as plain values, checked from tables.
namespace kestrune::ui {

// The radio button the Scout side shows: 0 longs, 1 shorts, 2 both. Shorts
// and both only with a margin account; anything else shows longs.
int scout_side_index(const std::string& scout_side, bool margin_account);
// The side text each radio button sets.
const char* scout_side_of_index(int index);

// The texts of one row of the picks table.
struct ScoutPickCells {
    std::string symbol;
    std::string side;  // "short" or "long"
    bool short_side = false;
    std::string pass;  // "YES" or "no"
    bool passed = false;
    std::string score;
    std::string price;
    std::string rs_vs_spy;
    std::string atr_pct;
    std::string why;
    friend bool operator==(const ScoutPickCells&, const ScoutPickCells&) = default;
};
ScoutPickCells scout_pick_cells(const ScoutPick& pick);

}  // namespace kestrune::ui
