/*
 * Holds the desk-wide rules that cut or close a committee entry, and the numeric helpers that turn
 * edges, tilts and votes into bounded numbers. The bear rules share bear_mode and the regime name:
 * "penalize" raises the score threshold and cuts the size, while "block" closes new longs. The
 * verdict-changing rules edit the verdict in place and skip held positions, and each acts only
 * while the action is still an entry, so an earlier rule affects what a later one sees.
 */
#include "signals/committee/committee_adjustments.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/number_text.h"
#include "foundation/text/text_format.h"

namespace kestrune {
namespace {

constexpr double kBearSizeFloor = 0.05;

// An empty name or "UNKNOWN" never reads as a bear market.
bool bear_regime(std::string_view regime_name) { return contains_text(regime_name, "BEAR"); }

// An explicit mode wins over the older-style boolean, which is consulted only when the mode text
// is empty.
std::string bear_mode(const SettingsRecord& settings) {
    if (!settings.macro_long_bear_mode.empty()) return settings.macro_long_bear_mode;
    return settings.block_new_longs_in_bear_regime ? "penalize" : "off";
}

// NaN fails the comparison and so becomes 0 as well.
double positive_or_zero(double x) { return x > 0 ? x : 0; }

}  // namespace

bool macro_bear_penalty_mode(const SettingsRecord& settings, std::string_view regime_name, bool short_side) {
    if (short_side) return false;
    return bear_mode(settings) == "penalize" && bear_regime(regime_name);
}

MacroBearPair macro_bear_pair(const SettingsRecord& settings, std::string_view regime_name) {
    // A volatile bear name also contains "BEAR", so it must be tested first. Any other name gets
    // the ordinary pair, which is why the callers here check for penalty mode beforehand.
    if (contains_text(regime_name, "BEAR_VOLATILE")) {
        return {settings.macro_bear_volatile_min_score_add, settings.macro_bear_volatile_size_mult};
    }
    return {settings.macro_bear_min_score_add, settings.macro_bear_size_mult};
}

double effective_min_score(const SettingsRecord& settings, std::string_view regime_name, bool short_side) {
    double threshold = settings.min_score;
    if (macro_bear_penalty_mode(settings, regime_name, short_side)) {
        threshold += macro_bear_pair(settings, regime_name).min_score_add;
    }
    return threshold;
}

void macro_bear_penalty(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings) {
    const std::string& regime = tape.regime.regime_name;
    if (!macro_bear_penalty_mode(settings, regime, tape.short_side) || tape.holding) return;
    // Written as a negated comparison so that a NaN size is also turned away.
    if (!is_entry(verdict.action) || !(verdict.size_mult > 0)) return;
    // With a multiplier of 0.5, size 0.8 becomes 0.4, size 0.06 stops at the 0.05 floor, and size
    // 0.03 stays 0.03.
    const MacroBearPair pair = macro_bear_pair(settings, regime);
    // The floor keeps a cut size from vanishing; it must never lift a size
    // that was already below it.
    verdict.size_mult = std::min(verdict.size_mult, std::max(kBearSizeFloor, pair.size_mult * verdict.size_mult));
    verdict.reasons.push_back("Macro bear tape — need min_score +" + format_fixed(pair.min_score_add, 1) +
                              ", size x" + format_fixed(pair.size_mult, 1));
    // Only a plain "fired" is relabelled; a more specific gate is kept.
    if (verdict.gate == "fired") verdict.gate = "macro_bear_penalty";
}

void min_score_gate(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings) {
    if (tape.holding || !is_entry(verdict.action)) return;
    const double threshold = effective_min_score(settings, tape.regime.regime_name, tape.short_side);
    // A NaN score fails this test and is therefore held back like a low one.
    if (verdict.score >= threshold) return;
    verdict.action = EntryAction::wait;
    verdict.window = "ARMED";
    verdict.size_mult = 0;
    verdict.reasons.push_back("Score " + format_fixed(verdict.score, 1) + " below effective min_score " +
                              format_fixed(threshold, 1));
    verdict.gate = "below_entry";
}

void desk_posture_stand_down(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings) {
    if (tape.short_side || tape.holding || !is_entry(verdict.action)) return;
    const bool bear_block = bear_mode(settings) == "block" && bear_regime(tape.regime.regime_name);
    const double breadth = tape.regime.breadth;
    // A minimum of 0 switches the breadth rule off, and a negative breadth is not judged.
    const bool thin_breadth =
        settings.macro_breadth_min_long > 0 && breadth >= 0 && breadth < settings.macro_breadth_min_long;
    if (!bear_block && !thin_breadth) return;
    verdict.action = EntryAction::pass;
    verdict.window = "CLOSED";
    verdict.size_mult = 0;
    verdict.trigger = false;
    verdict.permission = false;
    verdict.gate = bear_block ? "macro_stand_down" : "macro_breadth_stand_down";
    verdict.reasons.push_back("Desk posture: stand down new longs — macro tape or sector breadth");
}

double probability_size_tilt(double expected_r, double tilt) {
    if (!(tilt > 0) || !std::isfinite(tilt) || !std::isfinite(expected_r)) return 1;
    // Expected R of 0.5 or more gives the full tilt. With tilt 0.5, an expected R of 0.3 gives 1 +
    // 0.5 x 0.6 = 1.3; with tilt 1, -0.8 is limited to -1 and the floor returns 0.2.
    return std::max(0.2, 1 + tilt * std::clamp(2 * expected_r, -1.0, 1.0));
}

double expected_edge(double p_win, double win_r, double loss_r, double cost) {
    if (!std::isfinite(p_win)) return 0;
    const double p = std::clamp(p_win, 0.0, 1.0);
    // For p 0.55, win 1.5, loss 1 and cost 0.05 this is 0.825 - 0.45 - 0.05 = 0.325.
    const double edge = p * positive_or_zero(win_r) - (1 - p) * positive_or_zero(loss_r) - positive_or_zero(cost);
    return std::isfinite(edge) ? edge : 0;
}

FibTilt fibonacci_tilt(const BookTape& tape) {
    FibTilt tilt;
    if (!tape.day_book || tape.micro_veto) return tilt;
    const double fib = std::isfinite(tape.fib_tilt) ? tape.fib_tilt : 0;
    tilt.size = fib != 0 ? std::min(std::abs(fib), 0.25) : 0;
    tilt.direction = tape.short_side ? -1 : 1;
    // A non-zero tilt overrides the book's side: -0.4 gives size 0.25 and direction -1 even on a
    // long book.
    if (tilt.size > 0) tilt.direction = fib > 0 ? 1 : -1;
    tilt.strength = std::min(1.0, positive_or_zero(tape.micro_score) + tilt.size);
    return tilt;
}

std::string fib_boost_text(double size) {
    // The limits sit just under 0.25 and 0.15 so that rounding in the size does not drop it to a
    // lower text.
    if (size >= 0.249) return "25%";
    if (size >= 0.149) return "15%";
    return "5%";
}

double clamp_unit(double x) {
    if (std::isnan(x)) return 0;
    return std::max(std::min(x, 1.0), -1.0);
}

double vote_to_score(double vote) {
    if (std::isnan(vote)) return 50;
    return std::clamp((vote + 1) * 50, 0.0, 100.0);
}

}  // namespace kestrune
