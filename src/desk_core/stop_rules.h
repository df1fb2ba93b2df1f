#pragma once

#include <cstdint>

#include "foundation/settings/settings_record.h"
#include "signals/bars/range_bars.h"

namespace kestrune {

// Stop and target rules of an open position. Side codes: 1 long, 2 short.
// A price, distance or time of 0 or below (or not finite) is "not set"; a
// rule passes over an unset input and never returns a NaN or negative stop.

// The tighter of two stops (the higher for a long, the lower for a short);
// the other one when either is unset.
double tighter_stop(std::int32_t side, double a, double b);

// The price has reached the stop (long: at or below; short: at or above).
bool stop_hit(std::int32_t side, double price, double stop);

// ATR multiples of the stop and target of a swing (atr_stop_mult,
// atr_profit_mult) or a day position (day_atr_stop_mult, day_atr_profit_mult).
double stop_atr_mult_for(const SettingsRecord& settings, bool day);
double target_atr_mult_for(const SettingsRecord& settings, bool day);

struct BracketDistances {
    double stop = 0;
    double target = 0;
};

// The plan a bracket is measured from.
struct BracketPlan {
    double entry = 0;
    double stop = 0;    // the planned stop; unset asks for the ATR multiple
    double target = 0;  // the planned target; unset asks for the ATR multiple
    double atr = 0;
    bool day = false;   // day multiples instead of swing ones
    bool want_target = false;
};

// Stop distance from the plan's entry and stop, else the ATR multiple; target
// distance from the plan's target, else (only when wanted) the ATR multiple.
BracketDistances bracket_distances(const BracketPlan& plan, const SettingsRecord& settings);

// The soft floor of an anchor-class exit while the price sits beyond the
// frozen anchor. `since_ms` is the row's anchor_below_since_ms: started on the
// first pass beyond the anchor, cleared when the price is back. The floor
// starts at the basis stop and ratchets toward the entry by 5 % (day, every
// 5 minutes) or 3 % (swing, every 4 hours) of the entry-to-basis risk.
struct LocationFloorInput {
    bool long_side = true;
    double anchor = 0;      // the frozen anchor
    double entry = 0;
    double basis_stop = 0;  // where the floor starts
    double price = 0;
    std::int64_t now_ms = 0;
    bool day = false;
};
bool location_floor_hit(std::int64_t& since_ms, const LocationFloorInput& input);

// Range-bar band trail on the band state at the price: while the bands
// widen on the position's side (opening above for a long, below for a short)
// the trail is given room to 2 ATR from the peak (never beyond the entry
// stop); once they stop widening it tightens to 0.75 ATR and never loosens.
// Returns the new stop.
struct BandTrailInput {
    bool short_side = false;
    double peak = 0;        // the best price since the entry
    double atr = 0;
    double stop = 0;        // the stop now
    double entry_stop = 0;  // the stop set at the entry
    double price = 0;
};
double band_trail_stop(const BandTrailInput& position, const MicroBandState& bands);

// The companion test: the band state is invalid or still widening.
bool bands_opening_or_invalid(const MicroBandState& bands);

// Pulls the stop up to the 4-hour mid (a long above its mid) or down to it (a
// short below), at least a small ATR fraction from the price; never looser.
struct SnugStopInput {
    bool short_side = false;
    double stop = 0;  // the stop now
    double mid = 0;   // the 4-hour mid
    double price = 0;
    double atr = 0;
};
double snug_stop_to_mid(const SnugStopInput& position);

}  // namespace kestrune
