/*
 * Works out where a position's stop and target belong and whether the price has reached them. Each
 * rule reads a small input struct and returns a level, a distance or a yes/no; an unset input
 * leaves the present stop standing or the test false. The one piece of state is the `since_ms`
 * clock of the location floor, which the caller holds between passes and must hand back unchanged.
 */
#include "desk_core/stop_rules.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"

namespace kestrune {
namespace {

constexpr std::int64_t kDayFloorPeriodMs = 300'000;
constexpr std::int64_t kSwingFloorPeriodMs = 14'400'000;

}  // namespace

// Any side code other than 2 is treated as a long; 0 comes back when neither stop is set.
double tighter_stop(std::int32_t side, double a, double b) {
    if (!value_is_set(a)) return value_is_set(b) ? b : 0;
    if (!value_is_set(b)) return a;
    return side == 2 ? std::min(a, b) : std::max(a, b);
}

bool stop_hit(std::int32_t side, double price, double stop) {
    if (!value_is_set(price) || !value_is_set(stop)) return false;
    return side == 2 ? price >= stop : price <= stop;
}

double stop_atr_mult_for(const SettingsRecord& settings, bool day) {
    return day ? settings.day_atr_stop_mult : settings.atr_stop_mult;
}

double target_atr_mult_for(const SettingsRecord& settings, bool day) {
    return day ? settings.day_atr_profit_mult : settings.atr_profit_mult;
}

BracketDistances bracket_distances(const BracketPlan& plan, const SettingsRecord& settings) {
    BracketDistances distances;
    const double usable_atr = value_is_set(plan.atr) ? plan.atr : 0;
    if (value_is_set(plan.entry) && value_is_set(plan.stop)) {
        distances.stop = std::abs(plan.entry - plan.stop);
    } else {
        // With 0.0 as the first argument, std::max turns a negative or NaN product into 0, so a
        // bad multiple yields no distance rather than one on the wrong side.
        distances.stop = std::max(0.0, usable_atr * stop_atr_mult_for(settings, plan.day));
    }
    if (value_is_set(plan.entry) && value_is_set(plan.target)) {
        distances.target = std::abs(plan.target - plan.entry);
    } else if (plan.want_target) {
        distances.target = std::max(0.0, usable_atr * target_atr_mult_for(settings, plan.day));
    }
    return distances;
}

bool location_floor_hit(std::int64_t& since_ms, const LocationFloorInput& input) {
    const bool long_side = input.long_side;
    const double anchor = input.anchor;
    const double entry = input.entry;
    const double basis_stop = input.basis_stop;
    const double price = input.price;
    const std::int64_t now_ms = input.now_ms;
    const bool day = input.day;
    const bool beyond = long_side ? price < anchor : price > anchor;
    // One unset input restarts the clock just as a return of the price does, so the ratchet earned
    // so far is lost and the next pass beyond the anchor begins at the basis stop.
    if (!value_is_set(anchor) || !value_is_set(entry) || !value_is_set(basis_stop) || !value_is_set(price) || !beyond) {
        since_ms = 0;
        return false;
    }
    std::int64_t periods = 0;
    if (since_ms <= 0) {
        since_ms = now_ms;
    } else if (now_ms > since_ms) {
        // Whole periods only, so the floor climbs in steps. A clock reading earlier than
        // `since_ms` leaves the count at 0 instead of moving the floor backwards.
        periods = (now_ms - since_ms) / (day ? kDayFloorPeriodMs : kSwingFloorPeriodMs);
    }
    const double risk = long_side ? entry - basis_stop : basis_stop - entry;
    if (periods >= 1 && risk > 0) {
        // A day long entered at 100 with its basis at 96 risks 4; ten minutes beyond the anchor
        // are 2 periods, a step of 0.4 and a floor of 96.4. With no risk between entry and basis
        // the floor stays at the basis stop.
        const double step = static_cast<double>(periods) * (day ? 0.05 : 0.03) * risk;
        const double floor = long_side ? basis_stop + step : basis_stop - step;
        return long_side ? price <= floor : price >= floor;
    }
    return long_side ? price <= basis_stop : price >= basis_stop;
}

bool bands_opening_or_invalid(const MicroBandState& bands) { return !bands.valid || bands.width_change > 0; }

double band_trail_stop(const BandTrailInput& position, const MicroBandState& bands) {
    const bool short_side = position.short_side;
    const double peak = position.peak;
    const double atr = position.atr;
    const double entry_stop = position.entry_stop;
    const double price = position.price;
    const double stop = value_is_set(position.stop) ? position.stop : 0;
    if (!bands.valid || !value_is_set(peak) || !value_is_set(atr)) return stop;
    const bool opening_with_side = short_side ? bands.opening_below : bands.opening_above;
    const double band_change = bands.width_change;
    if (opening_with_side && band_change > 0) {
        double candidate = short_side ? peak + 2 * atr : peak - 2 * atr;
        if (value_is_set(entry_stop)) candidate = short_side ? std::min(candidate, entry_stop) : std::max(candidate, entry_stop);
        if (!value_is_set(candidate)) return stop;
        // True when the present stop is unset or nearer the price than the candidate, so this
        // branch moves a stop back, not up: a long with peak 110, ATR 4 and entry stop 100 goes
        // from 104 to 102.
        const bool tighter = !value_is_set(stop) || (short_side ? stop < candidate : stop > candidate);
        return tighter ? candidate : stop;
    }
    if (!(band_change > 0)) {
        const double h = std::max(0.01, 0.05 * atr);
        double candidate = short_side ? peak + 0.75 * atr : peak - 0.75 * atr;
        // Holds the new level at least `h` from the price, since a price that has fallen back may
        // already be past 0.75 ATR. Peak 110, ATR 4 and price 106 give 107, cut to 105.8; a
        // present stop above that still wins below.
        if (value_is_set(price)) candidate = short_side ? std::max(candidate, price + h) : std::min(candidate, price - h);
        if (!value_is_set(candidate)) return stop;
        if (!value_is_set(stop)) return candidate;
        return short_side ? std::min(candidate, stop) : std::max(candidate, stop);
    }
    // Reached while the bands widen without opening on the position's side: the stop stays where
    // it is.
    return stop;
}

double snug_stop_to_mid(const SnugStopInput& position) {
    const bool short_side = position.short_side;
    const double mid = position.mid;
    const double price = position.price;
    const double atr = position.atr;
    const double stop = value_is_set(position.stop) ? position.stop : 0;
    if (!value_is_set(mid) || !value_is_set(price) || !value_is_set(atr)) return stop;
    const double f = std::max(0.01, 0.05 * atr);
    if (!short_side && mid < price) {
        // With price 100, ATR 4 and the mid at 99.9 the gap `f` is 0.2, so the stop goes to 99.8
        // and not to the mid.
        const double candidate = std::min(price - f, mid);
        if (value_is_set(candidate) && (!value_is_set(stop) || stop < candidate)) return candidate;
    } else if (short_side && mid > price) {
        const double candidate = std::max(mid + f, price);
        if (!value_is_set(stop) || stop > candidate) return candidate;
    }
    return stop;
}

}  // namespace kestrune
