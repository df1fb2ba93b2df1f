#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk_core/symbol_state.h"

namespace kestrune {

// The risk facts of a held position that a hand-off carries to the desk
// that takes it over: the stop as trailed, the peak it trails from, the
// target, when and how the position was entered, and its exit rule. The
// desk taking over has only its own store, which may not know them.
struct HeldRowRisk {
    std::string symbol;
    double stop_price = 0;
    double peak_price = 0;
    double target_price = 0;
    std::int64_t entry_ts_ms = 0;
    bool day_entry = false;
    std::string exit_rule;
};

// One object per row holding shares, in ticker order.
nlohmann::json held_rows_risk_json(const std::unordered_map<std::string, SymbolState>& rows);
// The entries of such a list; an entry that is not an object, names no valid
// ticker or carries a mistyped or non-finite field is left out whole.
std::vector<HeldRowRisk> read_held_rows_risk(const nlohmann::json& list);
void apply_held_row_risk(const HeldRowRisk& risk, SymbolState& row);

}  // namespace kestrune
