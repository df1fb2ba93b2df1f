#pragma once

#include <string>
#include <utility>

#include "desk_core/exit_manager.h"
#include "desk_core/stop_rules.h"
#include "desk_core/symbol_state.h"

// Small moves on an exit decision that several steps of the exits share.
namespace kestrune::exit_moves {

inline bool short_position(const SymbolState& row) { return row.side == 2; }

// A stop (plain, or the leg of a pair) rests at the broker for the row.
inline bool stop_rests(const SymbolState& row) {
    return !row.resting_stop_id.empty() || !row.resting_oco_stop_id.empty();
}

inline void drop(ExitDecision& decision) {
    decision.shares = 0;
    decision.scale = false;
}

inline void exit_all(ExitDecision& decision, const SymbolState& row, std::string reason) {
    decision.shares = row.qty;
    decision.reason = std::move(reason);
    decision.scale = false;
}

inline void move_stop(SymbolState& row, ExitDecision& decision, double stop) {
    row.stop_price = stop;
    decision.new_stop = stop;
}

// The trader's own stop on a bot position: it may tighten the stop, never
// loosen it, and a breach sells the whole lot.
inline void apply_trader_stop(SymbolState& row, double exit_price, ExitDecision& decision) {
    if (!(row.manual_stop > 0)) return;
    move_stop(row, decision, tighter_stop(row.side, row.stop_price, row.manual_stop));
    if (stop_hit(row.side, exit_price, row.manual_stop) && decision.shares < row.qty) {
        exit_all(decision, row, "manual stop");
    }
}

}  // namespace kestrune::exit_moves
