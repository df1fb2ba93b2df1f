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

// Stop distance from the given entry and stop, else the ATR multiple; target
// distance from the given target, else (only when wanted) the ATR multiple.
BracketDistances bracket_distances(double entry, double stop, double target, double atr,
                                   const SettingsRecord& settings, bool day, bool want_target);

// The soft floor of an anchor-class exit while the price sits beyond the
// frozen anchor. `since_ms` is the row's anchor_below_since_ms: started on the
// first pass beyond the anchor, cleared when the price is back. The floor
// starts at the basis stop and ratchets toward the entry by 5 % (day, every
// 5 minutes) or 3 % (swing, every 4 hours) of the entry-to-basis risk.
bool location_floor_hit(std::int64_t& since_ms, bool long_side, double anchor, double entry, double basis_stop,
                        double price, std::int64_t now_ms, bool day);

// Range-bar band trail on the band state at the price: while the bands
// widen on the position's side (opening above for a long, below for a short)
// the trail is given room to 2 ATR from the peak (never beyond the entry
// stop); once they stop widening it tightens to 0.75 ATR and never loosens.
// Returns the new stop.
double band_trail_stop(bool short_side, double peak, double atr, double stop, double entry_stop,
                       const MicroBandState& bands, double price);

// The companion test: the band state is invalid or still widening.
bool bands_opening_or_invalid(const MicroBandState& bands);

// Pulls the stop up to the 4-hour mid (a long above its mid) or down to it (a
// short below), at least a small ATR fraction from the price; never looser.
double snug_stop_to_mid(bool short_side, double stop, double mid, double price, double atr);

}  // namespace kestrune
