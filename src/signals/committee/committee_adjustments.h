#pragma once

#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

// Desk-wide rules that adjust a committee decision (bear market, breadth,
// calibrated edge, Fibonacci tilt) and the small numeric helpers the
// committee shares. Pure functions; the rules that change a verdict work on
// the verdict they are given. A non-finite input never yields a NaN size.
namespace kestrune {

// Long books in a "BEAR" regime under the "penalize" mode.
bool macro_bear_penalty_mode(const SettingsRecord& settings, std::string_view regime_name, bool short_side);

struct MacroBearPair {
    double min_score_add = 0;
    double size_mult = 1;
};
MacroBearPair macro_bear_pair(const SettingsRecord& settings, std::string_view regime_name);

double effective_min_score(const SettingsRecord& settings, std::string_view regime_name, bool short_side);

// The three adjustments, which the committee runs in this order.
void macro_bear_penalty(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings);
void min_score_gate(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings);
void desk_posture_stand_down(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings);

// Size factor from the calibrated expected R; 1 when the tilt is off or the
// expected R is not a number, never below 0.2.
double probability_size_tilt(double expected_r, double tilt);

// Expected R of an entry; 0 when the probability is not a number.
double expected_edge(double p_win, double win_r, double loss_r, double cost);

struct FibTilt {
    double size = 0;
    int direction = 1;
    double strength = 0;
};
FibTilt fibonacci_tilt(const BookTape& tape);

// "25%", "15%" or "5%".
std::string fib_boost_text(double size);

// x limited to -1..1; 0 for NaN.
double clamp_unit(double x);

// (vote + 1) x 50 limited to 0..100; 50 for NaN.
double vote_to_score(double vote);

}  // namespace kestrune
