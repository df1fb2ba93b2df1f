#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/settings/settings_record.h"
#include "journal/blocked_ghost_inputs.h"
#include "signals/bars/order_flow_tape.h"
#include "signals/bars/range_bars.h"
#include "signals/bars/trigger_series.h"
#include "signals/signal_records.h"

namespace kestrune {

// What one pass already holds for a book whose blocked ghosts it steps. The
// pointers belong to the pass and need only live through the call that
// reads them.
struct GhostStepSources {
    const BookEvaluation* evaluation = nullptr;  // the book's decision of this pass
    const CommitteeVerdict* verdict = nullptr;   // the book's committee re-run as if holding
    const SettingsRecord* swing_settings = nullptr;  // the swing book of the same side
    const BarSeries* series = nullptr;               // the book's trigger series
    const IndicatorSnapshot* daily_snapshot = nullptr;
    double price = 0;
    bool market_open = false;  // the market text is exactly "open"
    bool flatten_window = false;
    bool earnings_flatten = false;  // the desk flattens swings before earnings and the symbol reports
    bool opening_half_hour = false;
    std::string today;  // the session date
    std::int64_t now_ms = 0;
    std::optional<MicroBandState> bands;  // the range-bar bands at the price, when a builder exists
    std::optional<MicroSnapshot> flow;    // the order-flow tape's reading, when a tape exists
};

// The ATR a blocked ghost is priced and stepped with: the book's trigger
// ATR, else the daily one, else 2% of the price (at least a cent).
double blocked_ghost_atr(double trigger_atr, double daily_atr, double price);

// The order flow runs against the side: a live book leaning at least 0.35
// the other way, or the 30-second volume delta against it.
bool flow_fades_side(const MicroSnapshot& flow, bool short_side);

// The step input of one book's blocked ghosts from what the pass computed.
// Without an evaluation, verdict, series or daily snapshot it is an input
// without settings, which steps nothing.
GhostStepInput ghost_step_input(const GhostStepSources& sources);

}  // namespace kestrune
