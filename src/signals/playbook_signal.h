#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// One playbook's bid, or the empty bid ("None"). The desk keeps the lead's
// exit kind and target with the position and later rebuilds a default signal
// holding just those two to ask whether the exit fires.
struct PlaybookSignal {
    std::string name = "None";
    double strength = 0;           // 0..1
    double stop = 0;
    double target = 0;             // 0 when the playbook sets none
    std::string exit_kind = "atr_trail";
    std::string description;

    // Does this signal's exit kind fire on these bars for a long (true) or a
    // short? `level` is the caller's session VWAP for "lose_session_vwap"
    // (0 or less: computed here); the other kinds ignore it. Reads only
    // exit_kind and target.
    bool exit_rule_hit(const std::vector<Bar>& bars, bool long_side, double level) const;
};

// A real bid: a named playbook with some strength.
inline bool is_bid(const PlaybookSignal& s) { return s.strength > 0 && !s.name.empty() && s.name != "None"; }

}  // namespace kestrune
