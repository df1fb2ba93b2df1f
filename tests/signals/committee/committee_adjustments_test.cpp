/*
 * Pins the adjustments applied to a committee verdict after it is reached: the bear-market
 * penalty, the minimum score gate, the desk stand-down, and the helpers for probability, expected
 * edge and Fibonacci tilt. The verdict steps take a ready entry, a tape and settings, and change
 * action, size, gate and reasons in place. Most cases sit on or just beside a threshold, or pass
 * NaN, because that is where a small change in the code shows first.
 */
#include "signals/committee/committee_adjustments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives a long entry a required score of 60 + 18 = 78 in BEAR and 60 + 24 = 84 in BEAR_VOLATILE.
// The mode and the older-style flag are arguments because the two interact.
SettingsRecord bear_settings(const std::string& mode, bool block_flag) {
    SettingsRecord s = make_default_settings();
    s.macro_long_bear_mode = mode;
    s.block_new_longs_in_bear_regime = block_flag;
    s.min_score = 60;
    s.macro_bear_min_score_add = 18;
    s.macro_bear_size_mult = 0.5;
    s.macro_bear_volatile_min_score_add = 24;
    s.macro_bear_volatile_size_mult = 0.3;
    return s;
}

struct ModeCase {
    std::string mode;
    bool flag;
    std::string regime;
    bool short_side;
    bool penalised;
};

// An empty mode falls back to the flag, so the flag alone decides the first two rows. A named mode
// decides by itself. Shorts, and regimes that are not bearish, are never penalised.
TEST(MacroBear, PenaltyModeTable) {
    for (const ModeCase& c : {ModeCase{"", true, "BEAR", false, true}, ModeCase{"", false, "BEAR", false, false},
                              ModeCase{"penalize", false, "BEAR_VOLATILE", false, true},
                              ModeCase{"penalize", false, "BEAR", true, false},
                              ModeCase{"block", false, "BEAR", false, false},
                              ModeCase{"penalize", false, "BULL_QUIET", false, false},
                              ModeCase{"penalize", false, "UNKNOWN", false, false},
                              ModeCase{"penalize", false, "", false, false}}) {
        EXPECT_EQ(macro_bear_penalty_mode(bear_settings(c.mode, c.flag), c.regime, c.short_side), c.penalised)
            << c.mode << " " << c.regime;
    }
    const SettingsRecord s = bear_settings("penalize", false);
    EXPECT_DOUBLE_EQ(macro_bear_pair(s, "BEAR_VOLATILE").min_score_add, 24);
    EXPECT_DOUBLE_EQ(macro_bear_pair(s, "BEAR").size_mult, 0.5);
    // 60 + 18 = 78 for a long; a short in the same regime keeps the plain 60.
    EXPECT_DOUBLE_EQ(effective_min_score(s, "BEAR", false), 78);
    EXPECT_DOUBLE_EQ(effective_min_score(s, "BEAR", true), 60);
    EXPECT_DOUBLE_EQ(effective_min_score(s, "BULL_QUIET", false), 60);
}

// A fired buy with chosen score and size, so a test can tell which fields an adjustment touched.
CommitteeVerdict entry(double score, double size) {
    CommitteeVerdict v;
    v.action = EntryAction::buy;
    v.window = "FIRE";
    v.score = score;
    v.size_mult = size;
    v.gate = "fired";
    return v;
}

BookTape tape_in(const std::string& regime, bool short_side) {
    BookTape tape;
    tape.regime.regime_name = regime;
    tape.short_side = short_side;
    return tape;
}

TEST(MacroBear, PenaltyCutsSizeButNeverBelowFivePercent) {
    const SettingsRecord s = bear_settings("penalize", false);
    CommitteeVerdict v = entry(85, 1.0);
    macro_bear_penalty(v, tape_in("BEAR", false), s);
    EXPECT_DOUBLE_EQ(v.size_mult, 0.5);
    EXPECT_EQ(v.gate, "macro_bear_penalty");
    EXPECT_EQ(v.reasons.back(), "Macro bear tape — need min_score +18.0, size x0.5");
    EXPECT_EQ(v.action, EntryAction::buy);

    CommitteeVerdict small = entry(85, 0.1);
    macro_bear_penalty(small, tape_in("BEAR_VOLATILE", false), s);
    // 0.1 x 0.3 = 0.03 would fall under the floor, so the size ends at 0.05.
    EXPECT_DOUBLE_EQ(small.size_mult, 0.05);

    // An open holding is not a new entry, so its size is left at 1.0 in the same regime.
    CommitteeVerdict held = entry(85, 1.0);
    BookTape holding = tape_in("BEAR", false);
    holding.holding = true;
    macro_bear_penalty(held, holding, s);
    EXPECT_DOUBLE_EQ(held.size_mult, 1.0);
}

struct BearCutCase {
    const char* regime;
    double size;
    double expected;
};

// The cut never raises a size: the 0.05 floor holds only for sizes above it.
TEST(MacroBear, ACutNeverRaisesTheSize) {
    const SettingsRecord s = bear_settings("penalize", false);
    for (const BearCutCase& c : {BearCutCase{"BEAR_VOLATILE", 0.0328, 0.0328},  // 0.3 x 0.0328 is under the floor
                                 BearCutCase{"BEAR_VOLATILE", 0.05, 0.05},       // at the floor: stays
                                 BearCutCase{"BEAR_VOLATILE", 0.01, 0.01},
                                 BearCutCase{"BEAR_VOLATILE", 0.06, 0.05},       // just above: floored
                                 BearCutCase{"BEAR_VOLATILE", 1.0 / 6, 0.05},    // cut to exactly the floor
                                 BearCutCase{"BEAR_VOLATILE", 0.17, 0.3 * 0.17},  // cut just above it
                                 BearCutCase{"BEAR", 0.09, 0.05},
                                 BearCutCase{"BEAR", 0.11, 0.055}}) {
        // The expected values follow max(size x mult, min(size, 0.05)). For BEAR, 0.09 is cut to
        // 0.045 and lifted to 0.05, while 0.11 is cut to 0.055 and stays.
        CommitteeVerdict v = entry(85, c.size);
        macro_bear_penalty(v, tape_in(c.regime, false), s);
        EXPECT_NEAR(v.size_mult, c.expected, 1e-12) << c.regime << " " << c.size;
        EXPECT_LE(v.size_mult, c.size);
    }
}

TEST(MacroBear, MinScoreGateTurnsAWeakLongIntoAWait) {
    const SettingsRecord s = bear_settings("penalize", false);
    // Chosen to clear the base score of 60 yet miss the raised 78 by a tenth, so only the bear
    // addition can stop it.
    CommitteeVerdict v = entry(77.9, 1.0);
    min_score_gate(v, tape_in("BEAR", false), s);
    EXPECT_EQ(v.action, EntryAction::wait);
    EXPECT_EQ(v.window, "ARMED");
    EXPECT_DOUBLE_EQ(v.size_mult, 0);
    EXPECT_EQ(v.gate, "below_entry");
    EXPECT_EQ(v.reasons.back(), "Score 77.9 below effective min_score 78.0");

    // The same score on a short tape is held to 60 and keeps its action; buy here means an entry
    // on either side.
    CommitteeVerdict short_entry = entry(77.9, 1.0);
    min_score_gate(short_entry, tape_in("BEAR", true), s);
    EXPECT_EQ(short_entry.action, EntryAction::buy);
}

TEST(DeskPosture, StandsDownNewLongs) {
    SettingsRecord s = bear_settings("block", false);
    CommitteeVerdict v = entry(90, 1.0);
    desk_posture_stand_down(v, tape_in("BEAR", false), s);
    EXPECT_EQ(v.action, EntryAction::pass);
    EXPECT_EQ(v.gate, "macro_stand_down");
    EXPECT_EQ(v.reasons.back(), "Desk posture: stand down new longs — macro tape or sector breadth");

    // With the mode off only the breadth floor of 0.4 is left. It is a strict comparison, so 0.4
    // passes and 0.39 does not, and the negative value is not treated as weak breadth.
    s = bear_settings("off", false);
    s.macro_breadth_min_long = 0.4;
    BookTape tape = tape_in("BULL_QUIET", false);
    for (const auto& [breadth, stands_down] :
         {std::pair{0.4, false}, std::pair{0.39, true}, std::pair{-1.0, false}}) {
        tape.regime.breadth = breadth;
        CommitteeVerdict b = entry(90, 1.0);
        desk_posture_stand_down(b, tape, s);
        EXPECT_EQ(b.action == EntryAction::pass, stands_down) << breadth;
        if (stands_down) {
            EXPECT_EQ(b.gate, "macro_breadth_stand_down");
        }
    }
}

// At 0.8 the full strength of 0.35 applies, giving 1.35, with 0.65 as its mirror. A strength of 3
// at -1 would go below zero and stops at 0.2. NaN or infinite input gives 1, which leaves the size
// unchanged.
TEST(ProbabilityTilt, TableAndBadInput) {
    EXPECT_NEAR(probability_size_tilt(0.8, 0.35), 1.35, 1e-12);
    EXPECT_NEAR(probability_size_tilt(-0.8, 0.35), 0.65, 1e-12);
    EXPECT_DOUBLE_EQ(probability_size_tilt(-1, 3), 0.2);
    EXPECT_DOUBLE_EQ(probability_size_tilt(0.5, 0), 1);
    EXPECT_DOUBLE_EQ(probability_size_tilt(kNaN, 0.35), 1);
    EXPECT_DOUBLE_EQ(probability_size_tilt(0.5, kNaN), 1);
    EXPECT_DOUBLE_EQ(probability_size_tilt(std::numeric_limits<double>::infinity(), 0.35), 1);
}

TEST(ExpectedEdge, WeighsWinsAgainstLossesAndCost) {
    // 0.9 from wins, less 0.4 for losses and 0.05 for cost, is 0.45. In the next two lines a
    // probability of 1.4 counts as 1, and a negative win or cost counts as 0, leaving -0.5.
    EXPECT_NEAR(expected_edge(0.6, 1.5, 1, 0.05), 0.6 * 1.5 - 0.4 - 0.05, 1e-12);
    EXPECT_NEAR(expected_edge(1.4, 1, 1, 0), 1, 1e-12);
    EXPECT_NEAR(expected_edge(0.5, -2, 1, -1), -0.5, 1e-12);
    EXPECT_DOUBLE_EQ(expected_edge(kNaN, 1, 1, 0), 0);
    EXPECT_DOUBLE_EQ(expected_edge(0.5, kNaN, kNaN, kNaN), 0);
}

TEST(FibonacciTilt, DayBooksWithoutAVeto) {
    BookTape tape;
    tape.day_book = true;
    tape.fib_tilt = -0.3;
    tape.micro_score = 0.5;
    // The direction follows the sign of the tilt even on a long tape. A micro veto, or a NaN tilt,
    // brings the size to 0.
    const FibTilt t = fibonacci_tilt(tape);
    EXPECT_DOUBLE_EQ(t.size, 0.25);
    EXPECT_EQ(t.direction, -1);
    EXPECT_DOUBLE_EQ(t.strength, 0.75);
    tape.micro_veto = true;
    EXPECT_DOUBLE_EQ(fibonacci_tilt(tape).size, 0);
    tape.micro_veto = false;
    tape.fib_tilt = kNaN;
    tape.short_side = true;
    EXPECT_EQ(fibonacci_tilt(tape).direction, -1);
    EXPECT_DOUBLE_EQ(fibonacci_tilt(tape).size, 0);
    EXPECT_EQ(fib_boost_text(0.25), "25%");
    EXPECT_EQ(fib_boost_text(0.15), "15%");
    // The text moves in steps instead of rounding: 0.148 is just short of 0.15 and drops to 5%.
    EXPECT_EQ(fib_boost_text(0.148), "5%");
}

}  // namespace
}  // namespace kestrune
