#pragma once

#include <cstdint>
#include <string>

#include "signals/bars/order_flow_tape.h"

namespace kestrune {

// The result of the order-flow entry check and of the hourly flow rule. For
// the flow rule `score` is the size factor and `veto` means the hour's flow
// opposes the side.
struct MicroCheck {
    double score = 0;
    bool veto = false;
    bool obi_opposing = false;
    std::string text;
};

// What the day book brings to the order-flow check besides the tape.
struct MicroVetoInput {
    bool short_side = false;
    double fib_pull_strength = 0;
    double price = 0;
    double vwap = 0;        // trigger snapshot's session VWAP
    double bb_lower = 0;    // trigger snapshot's Bollinger lines
    double bb_upper = 0;
    double band_pull_strength = 0;
    double band_upper = 0;  // the range bars' Keltner lines
    double band_lower = 0;
    std::int64_t now_ms = 0;
};

// Vetoes an entry on a wide spread or heavy queue cancels; otherwise scores
// it (at most 0.75) and writes a one-line summary.
MicroCheck micro_veto(const OrderFlowTape& tape, const MicroVetoInput& input);

}  // namespace kestrune
