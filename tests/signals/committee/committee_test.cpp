/*
 * Checks the committee evaluator's exact answers on small hand-built tapes. Most tests start from
 * a neutral tape on which every vote is 0, change one or two inputs, evaluate, and compare gate,
 * size, action or reason lines. That makes S, and with it the score and size, predictable enough
 * to write down as numbers. The fixture gives each test its own data folder, and only the tests
 * that turn the probability bloc on put a calibration file there. Several tests evaluate the same
 * tape twice with one difference, so the ratio of the two sizes shows the effect of that input
 * alone.
 */
#include "signals/committee/committee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_calibration.h"
#include "signals/calibration/pwin_files.h"
#include "signals/verdict_dump.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::dump;

// A tape whose six panels all answer 50: every vote is 0, so S comes only
// from the Fibonacci or hourly-flow adjustment a test sets.
BookTape neutral_tape() {
    // The regime needs a name, because an empty or "UNKNOWN" one vetoes the entry. The relative
    // volume of 2 lies above the 1.5 floor used in the boundary table, so volume costs no size
    // unless a test changes it.
    BookTape t;
    t.trigger.valid = true;
    t.trigger.rvol = 2;
    t.daily.valid = true;
    t.regime.regime_name = "BULL_QUIET";
    t.price = 100;
    t.book = BookKind::swing_long;
    return t;
}

// A day book whose S is exactly `s`: with every vote 0 the Fibonacci pull of
// strength d moves S from 0 to d, in the book's direction.
BookTape day_tape_with_s(double s, bool short_side = false) {
    BookTape t = neutral_tape();
    t.day_book = true;
    t.short_side = short_side;
    t.book = short_side ? BookKind::day_short : BookKind::day_long;
    // Only the magnitude of `s` is stored; the sign of S comes from the book side. Both (0.6,
    // true) and (-0.6, true) give S = -0.6, so a caller that wants a negative S must ask for a
    // short book.
    t.micro_score = std::abs(s);
    return t;
}

// The probability bloc is off here, so a verdict doesn't depend on a calibration file. Tests of
// the bloc switch it on again themselves. Fields not set here keep the record's defaults,
// including the entry lines on S.
SettingsRecord settings_for(const std::string& model) {
    SettingsRecord s;
    s.enable_probability_bloc = false;
    s.entry_model = model;
    return s;
}

// Matches the whole reason line, so a changed number or word in the text counts as missing.
bool has_reason(const CommitteeVerdict& v, const std::string& text) {
    return std::find(v.reasons.begin(), v.reasons.end(), text) != v.reasons.end();
}

bool has_reason_starting(const CommitteeVerdict& v, const std::string& head) {
    // rfind with position 0 can only match at the start of the line, which makes it a prefix test
    // that doesn't search the rest.
    return std::any_of(v.reasons.begin(), v.reasons.end(), [&](const std::string& r) { return r.rfind(head, 0) == 0; });
}

// Each test runs in its own data folder; those that turn the probability
// bloc on write their own calibration file first.
class CommitteeTest : public ::testing::Test {
protected:
    void write_calibration(const nlohmann::json& buckets) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reload reads the file. A named stream would still hold unwritten data at that
        // point. Opening it truncates, so each call replaces the earlier buckets and doesn't add
        // to them.
        std::ofstream(dir_.path() / std::string(kPwinLiveFile))
            << nlohmann::json{{"generated_utc", "2026-01-01T00:00:00Z"}, {"buckets", buckets}}.dump();
        // Needed after each write: a test may write several tables in a row and expects the next
        // verdict to use the newest one.
        pwin_reload();
    }

    // Must stay above folder_, whose initializer reads it. Members are built in declaration order
    // and destroyed in reverse, so the redirection also ends before the directory object does.
    testing::TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
};

TEST_F(CommitteeTest, NoDataVerdictIsExactlyTheBlankChartVerdict) {
    BookTape tape = neutral_tape();
    tape.trigger = IndicatorSnapshot{};  // under 20 trigger bars
    tape.drawdown_pct = 20;              // a veto condition changes nothing here

    // Fields not assigned below keep their defaults, so the comparison also demands that a verdict
    // without data leaves them untouched, as far as the dump prints them.
    CommitteeVerdict expected;
    expected.score = 0;
    expected.size_mult = 0;
    expected.status_line = "PASS  CLOSED  (no tape)";
    expected.entry_line = "No entry. Waiting for a populated daily + trigger tape.";
    expected.context_line = "Committees need at least 20 bars before permission or trigger can fire.";
    expected.invalidation_line = "Do not size a blank chart.";
    expected.reasons = {"PASS  CLOSED  (no tape)", "BLOCKED: No Data"};
    expected.momentum_label = "NO DATA";
    expected.gate = "no_data";

    for (const char* model : {"committee", "quorum", "score_only", "permission_trigger"}) {
        EXPECT_EQ(dump(evaluate_committee(tape, settings_for(model))), dump(expected)) << model;
    }
}

// A drawdown of 15 is exactly where the veto starts. The reason line appears in all three cases,
// but only the first is closed by it: a held position reports "holding" with an armed window, and
// the bypass bit lets the entry fire.
TEST_F(CommitteeTest, VetoClosesNewEntriesButNotAHeldPosition) {
    struct Case {
        bool holding;
        int bypass;
        const char* gate;
        const char* window;
    };
    for (const Case& c : {Case{false, 0, "veto_drawdown", "CLOSED"}, Case{true, 0, "holding", "ARMED"},
                          Case{false, kGateBypassVeto, "fired", "FIRE"}}) {
        BookTape tape = day_tape_with_s(0.6);
        tape.drawdown_pct = 15;
        tape.holding = c.holding;
        tape.gate_bypass = c.bypass;
        const CommitteeVerdict v = evaluate_committee(tape, settings_for("committee"));
        EXPECT_EQ(v.gate, c.gate) << c.holding << c.bypass;
        EXPECT_EQ(v.window, c.window) << c.holding << c.bypass;
        EXPECT_TRUE(has_reason(v, "VETO: drawdown halt"));
        EXPECT_DOUBLE_EQ(v.signed_s, 0.6);  // a vetoed verdict keeps S and its score
        // A neutral tape scores 50 at S = 0, and 80 fits 50 + 50 × 0.6.
        EXPECT_DOUBLE_EQ(v.score, 80);
        if (!c.holding && c.bypass == 0) {
            EXPECT_EQ(v.action, EntryAction::pass);
            EXPECT_EQ(v.size_mult, 0);
            EXPECT_FALSE(v.trigger);
            EXPECT_FALSE(v.permission);
        }
    }
}

// The conditions are set in a different order from the expected reasons, which shows that the
// order comes from the evaluator. The spread comes first there, so it names the gate. The tape is
// short because the borrow veto applies only to that side.
TEST_F(CommitteeTest, FirstVetoGivesTheCodeAndEveryVetoItsReason) {
    BookTape tape = day_tape_with_s(0.6, true);
    tape.spread_pct = 1;
    tape.easy_to_borrow = false;
    tape.event_blackout = true;
    tape.session_size_factor = 0;
    tape.regime.regime_name = "";
    const CommitteeVerdict v = evaluate_committee(tape, settings_for("committee"));
    EXPECT_EQ(v.gate, "veto_spread");
    std::vector<std::string> vetoes;
    // Keeps only the veto lines, in the order they were reported, so other reasons can't disturb
    // the exact comparison.
    for (const std::string& r : v.reasons) {
        if (r.rfind("VETO: ", 0) == 0) vetoes.push_back(r);
    }
    EXPECT_EQ(vetoes, (std::vector<std::string>{"VETO: spread", "VETO: session closed to new entries",
                                                "VETO: not easy-to-borrow", "VETO: inside a known event window",
                                                "VETO: market regime not ready"}));

    BookTape long_book = day_tape_with_s(0.6);
    long_book.easy_to_borrow = false;  // borrowing never matters to a long book
    EXPECT_EQ(evaluate_committee(long_book, settings_for("committee")).gate, "fired");
}

// Which model answered, from what each one leaves behind on the neutral tape.
std::string model_seen(const CommitteeVerdict& v) {
    if (has_reason_starting(v, "Regime ")) return "committee";
    if (has_reason_starting(v, "Quorum ")) return "quorum";
    if (v.gate == "below_entry" && !v.permission) return "score_only";
    if (v.gate == "armed") return "permission_trigger";
    return "unknown gate " + v.gate;
}

TEST_F(CommitteeTest, EntryModelDispatch) {
    struct Case {
        const char* model;
        bool quorum;
        const char* expected;
    };
    // The table pins three rules. "committee" and the empty name stay with the committee even when
    // the quorum is required. Any other listed name goes to the quorum once that flag is set.
    // Without the flag, an unknown name such as "hybrid" falls back to the committee, and so does
    // "Committee", because names are matched by case.
    const Case cases[] = {
        {"committee", false, "committee"},
        {"committee", true, "committee"},
        {"", false, "committee"},
        {"", true, "committee"},
        {"quorum", false, "quorum"},
        {"quorum", true, "quorum"},
        {"score_only", false, "score_only"},
        {"score_only", true, "quorum"},
        {"permission_trigger", false, "permission_trigger"},
        {"permission_trigger", true, "quorum"},
        {"hybrid", false, "committee"},
        {"hybrid", true, "quorum"},
        {"Committee", false, "committee"},
        {"Committee", true, "quorum"},
    };
    for (const Case& c : cases) {
        SettingsRecord s = settings_for(c.model);
        s.require_committee_quorum = c.quorum;
        EXPECT_EQ(model_seen(evaluate_committee(neutral_tape(), s)), c.expected) << c.model << " " << c.quorum;
    }
}

// The nested braces become a JSON object because each inner pair starts with a string.
nlohmann::json bucket(int wins, int n) { return {{"wins", wins}, {"n", n}}; }

TEST_F(CommitteeTest, ProbabilityBlocVotesOnlyFromTheMinimumSamples) {
    SettingsRecord s = settings_for("committee");
    s.enable_probability_bloc = true;
    s.probability_min_samples = 20;
    // A shrink constant of 0 leaves the raw win rate, so 12 wins in 20 must read as exactly 60%.
    s.probability_shrink_k = 0;

    // One sample short of the minimum of 20. 11 of 19 is a rate of about 58%, yet the verdict must
    // show the neutral values, with no vote and no reason line.
    write_calibration({{"swing_long|BULL_QUIET", bucket(11, 19)}});
    const CommitteeVerdict below = evaluate_committee(neutral_tape(), s);
    EXPECT_EQ(below.edge_label, "OFF");
    EXPECT_EQ(below.probability, 50);
    EXPECT_EQ(below.p_win, 0.5);
    EXPECT_EQ(below.p_win_n, 0);
    EXPECT_EQ(below.pre_probability_score, 50);
    EXPECT_EQ(below.signed_s, 0);
    EXPECT_FALSE(has_reason_starting(below, "Probability bloc"));

    // Exactly at the minimum, so the limit is inclusive.
    write_calibration({{"swing_long|BULL_QUIET", bucket(12, 20)}});
    const CommitteeVerdict at = evaluate_committee(neutral_tape(), s);
    EXPECT_EQ(at.edge_label, "EDGE HIGH");
    EXPECT_DOUBLE_EQ(at.probability, 60);
    EXPECT_EQ(at.p_win_n, 20);
    EXPECT_TRUE(has_reason(at, "Probability bloc P(win)=60.0% (n=20, calibrated)"));
    EXPECT_GT(at.signed_s, 0);  // +0.2 for a long book among neutral votes
    EXPECT_EQ(at.lean_up, 1);

    // The side flag and the book kind both have to change: the calibration key starts with the
    // book, and the direction follows the side. The same 60% win rate now pulls S down, since a
    // good chance for a short is a bearish vote.
    BookTape short_book = neutral_tape();
    short_book.short_side = true;
    short_book.book = BookKind::swing_short;
    write_calibration({{"swing_short|BULL_QUIET", bucket(12, 20)}});
    EXPECT_LT(evaluate_committee(short_book, s).signed_s, 0);  // -0.2 for a short book
}

// A parent bucket whose win average overflows when the child is shrunk
// toward it: the win/loss averages count as absent instead of sizing on inf.
TEST_F(CommitteeTest, NonFiniteCalibrationValuesCountAsAbsent) {
    SettingsRecord s = settings_for("committee");
    s.enable_probability_bloc = true;
    s.probability_min_samples = 20;
    s.probability_shrink_k = 20;
    // The win average of 1.7e308 is still finite and so can be stored as a JSON number. Weighted
    // by the shrink constant, 20 × 1.7e308 passes the largest double, about 1.8e308, and turns
    // infinite.
    nlohmann::json parent = bucket(10, 40);
    parent.update({{"sum_win_r", 1.7e308}, {"n_win_r", 1}, {"sum_loss_r", 1.0}, {"n_loss_r", 1}});
    nlohmann::json child = bucket(14, 20);
    child.update({{"sum_r", 8.0}, {"sum_r2", 10.0}, {"sum_win_r", 2.0}, {"n_win_r", 1}, {"sum_loss_r", 1.0},
                  {"n_loss_r", 1}});
    write_calibration({{"day_long|BULL_QUIET", parent}, {"day_long||BULL_QUIET", child}});

    const CommitteeVerdict v = evaluate_committee(day_tape_with_s(0.6), s);
    EXPECT_EQ(v.p_win_n, 20);
    EXPECT_FALSE(v.has_r_stats);
    EXPECT_EQ(v.win_r, 0);
    // The expected R comes from other fields of the child, 8.0 / 20 = 0.40, so it survives while
    // the win and loss averages are dropped.
    EXPECT_TRUE(has_reason(v, "Expected R 0.40"));
    // Looks through the text as well, since an infinite average could reach a reason line even
    // when the size is finite.
    for (const std::string& r : v.reasons) {
        EXPECT_EQ(r.find("inf"), std::string::npos) << r;
        EXPECT_EQ(r.find("nan"), std::string::npos) << r;
    }
    EXPECT_TRUE(std::isfinite(v.size_mult));
    EXPECT_GT(v.size_mult, 0);
}

// Turning quorum or score-only on must not remove the side's blocks.
TEST_F(CommitteeTest, SidePermissionHoldsUnderEveryEntryModel) {
    struct Block {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*apply)(BookTape&);
        const char* gate;
    };
    const Block blocks[] = {
        {"systemic", [](BookTape& t) { t.regime.stress = 10; }, "no_permission_systemic"},
        {"dip_below_200",
         [](BookTape& t) {
             t.strategy = "Buy The Dip Uptrend";
             t.daily.sma200 = 101;  // the price is 100
         },
         "no_permission_trend"},
    };
    for (const Block& block : blocks) {
        for (const char* model : {"committee", "quorum", "score_only"}) {
            SettingsRecord s = settings_for(model);
            s.min_score = 60;
            // Built anew for each pair, so a block or bypass from the previous pass doesn't carry
            // over. S = 0.6 clears both the entry line and the minimum score, which leaves the
            // side's permission as the only thing in the way.
            BookTape tape = day_tape_with_s(0.6);
            block.apply(tape);
            const CommitteeVerdict v = evaluate_committee(tape, s);
            EXPECT_EQ(v.gate, block.gate) << block.name << " " << model;
            EXPECT_EQ(v.action, EntryAction::pass) << block.name << " " << model;
            EXPECT_EQ(v.size_mult, 0) << block.name << " " << model;
            EXPECT_FALSE(v.permission) << block.name << " " << model;

            // The waiver bit that re-evaluates a blocked entry lifts it alike.
            tape.gate_bypass = kGateBypassPermission;
            // Asks only that this block is gone, not that the entry fires, because each model may
            // still stop at a gate of its own.
            EXPECT_NE(evaluate_committee(tape, s).gate, block.gate) << block.name << " " << model;
        }
    }
    // Without a block the same tape enters under score-only.
    SettingsRecord s = settings_for("score_only");
    s.min_score = 60;
    EXPECT_EQ(evaluate_committee(day_tape_with_s(0.6), s).gate, "fired");
}

// The committee's vetoes and size cuts, each with a case just inside and one
// just outside its line. The base fires at 0.55 (the agreement factor alone).
struct LineCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    // Runs after the shared limits are set, so a case can override a tape value or a limit.
    void (*change)(BookTape&, SettingsRecord&);
    const char* gate;
    double size;
};

// Joins the data-folder fixture to gtest's parameter interface, so each row runs as a separate
// test with a folder of its own.
class CommitteeLines : public CommitteeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommitteeLines, HoldAtTheirBoundary) {
    const LineCase& c = GetParam();
    BookTape tape = day_tape_with_s(0.6);
    // The limits that the rows probe are written out here, so a change to the defaults in the
    // settings record doesn't move the boundaries under the table.
    SettingsRecord s = settings_for("committee");
    s.min_score = 60;
    s.max_spread_pct = 0.5;
    s.htf_rsi_long_veto = 80;
    s.htf_rsi_short_veto = 20;
    s.day_rvol_min = 1.5;
    c.change(tape, s);
    const CommitteeVerdict v = evaluate_committee(tape, s);
    EXPECT_EQ(v.gate, c.gate);
    EXPECT_NEAR(v.size_mult, c.size, 1e-12);
}

// The expected sizes are the base 0.55 times one factor: 0.01 for the nearly closed session gives
// 0.0055, a half gives 0.275, a quarter gives 0.1375. The spread limit and the volume floor both
// let a value equal to the limit through, while the drawdown steps at 5 and 15 already apply at
// the number itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitteeLines,
    ::testing::Values(
        LineCase{"base", [](BookTape&, SettingsRecord&) {}, "fired", 0.55},
        LineCase{"spread_at_the_limit", [](BookTape& t, SettingsRecord&) { t.spread_pct = 0.5; }, "fired", 0.55},
        LineCase{"spread_over_the_limit", [](BookTape& t, SettingsRecord&) { t.spread_pct = 0.51; }, "veto_spread",
                 0},
        LineCase{"no_spread_limit", [](BookTape& t, SettingsRecord& s) {
                     // Ten times the usual limit of 0.5, so the entry can fire only because a
                     // maximum of 0 turns the spread check off.
                     t.spread_pct = 5;
                     s.max_spread_pct = 0;
                 },
                 "fired", 0.55},
        LineCase{"regime_unknown", [](BookTape& t, SettingsRecord&) { t.regime.regime_name = "UNKNOWN"; },
                 "veto_regime_unknown", 0},
        LineCase{"regime_empty", [](BookTape& t, SettingsRecord&) { t.regime.regime_name = ""; },
                 "veto_regime_unknown", 0},
        LineCase{"regime_named", [](BookTape& t, SettingsRecord&) { t.regime.regime_name = "CHOPPY"; }, "fired",
                 0.55},
        LineCase{"session_open_a_little", [](BookTape& t, SettingsRecord&) { t.session_size_factor = 0.01; },
                 "fired", 0.0055},
        LineCase{"session_closed", [](BookTape& t, SettingsRecord&) { t.session_size_factor = 0; },
                 "veto_session", 0},
        LineCase{"drawdown_under_5", [](BookTape& t, SettingsRecord&) { t.drawdown_pct = 4.99; }, "fired", 0.55},
        LineCase{"drawdown_5_halves", [](BookTape& t, SettingsRecord&) { t.drawdown_pct = 5; }, "fired", 0.275},
        LineCase{"drawdown_under_15", [](BookTape& t, SettingsRecord&) { t.drawdown_pct = 14.99; }, "fired",
                 0.1375},
        LineCase{"drawdown_15_vetoes", [](BookTape& t, SettingsRecord&) { t.drawdown_pct = 15; }, "veto_drawdown",
                 0},
        LineCase{"rvol_at_the_floor", [](BookTape& t, SettingsRecord&) { t.trigger.rvol = 1.5; }, "fired", 0.55},
        LineCase{"rvol_under_the_floor", [](BookTape&, SettingsRecord& s) { s.day_rvol_min = 2.01; }, "fired",
                 0.55 * 0.7},
        LineCase{"near_event_halves", [](BookTape& t, SettingsRecord&) { t.event_near = true; }, "fired", 0.275}),
    [](const auto& info) { return std::string(info.param.name); });

// The higher-timeframe RSI lines halve the size from just past them.
TEST_F(CommitteeTest, HigherTimeframeRsiLines) {
    struct Case {
        bool short_side;
        double weekly_rsi;
        bool halved;
    };
    // A weekly RSI equal to the line is still allowed on both sides; 80.01 for a long and 19.99
    // for a short are past it. The table is checked through the reason line of the matching side.
    for (const Case& c : {Case{false, 80, false}, Case{false, 80.01, true}, Case{true, 20, false},
                          Case{true, 19.99, true}}) {
        SettingsRecord s = settings_for("committee");
        s.min_score = 0;
        s.htf_rsi_long_veto = 80;
        s.htf_rsi_short_veto = 20;
        BookTape tape = day_tape_with_s(c.short_side ? -0.6 : 0.6, c.short_side);
        // neutral_tape() marks only the trigger and daily snapshots as valid, so the weekly one
        // has to be marked here for its RSI to count.
        tape.weekly.valid = true;
        tape.weekly.rsi = c.weekly_rsi;
        const CommitteeVerdict v = evaluate_committee(tape, s);
        const std::string reason = c.short_side ? "HTF RSI extreme vs short — half size" : "HTF RSI extreme vs long — half size";
        EXPECT_EQ(has_reason(v, reason), c.halved) << c.short_side << " " << c.weekly_rsi;
    }
}

TEST_F(CommitteeTest, SizeThatIsNotANumberIsNoSize) {
    BookTape tape = day_tape_with_s(0.6);
    // NaN compares false with every number, so a simple "at or below zero" test would not stop it,
    // and it would spread through each product it enters. The size must come out as 0 under each
    // of the four models.
    tape.session_size_factor = std::numeric_limits<double>::quiet_NaN();
    for (const char* model : {"committee", "quorum", "score_only", "permission_trigger"}) {
        const CommitteeVerdict v = evaluate_committee(tape, settings_for(model));
        EXPECT_EQ(v.size_mult, 0) << model;
    }
}

TEST_F(CommitteeTest, DrawdownTiers) {
    struct Case {
        double drawdown;
        double s;
        const char* gate;
        double size;
    };
    // 0.55 = the agreement factor alone: no cluster leans, nothing disperses.
    const Case cases[] = {
        {0, 0.6, "fired", 0.55},         {4.99, 0.6, "fired", 0.55},       {5, 0.6, "fired", 0.275},
        {9.99, 0.6, "fired", 0.275},     {10, 0.6, "fired", 0.1375},       {0, 0.45, "fired", 0.55},
        {10, 0.45, "armed", 0},          {10, 0.5, "armed", 0},            {14.99, 0.6, "fired", 0.1375},
        {15, 0.6, "veto_drawdown", 0},
    };
    for (const Case& c : cases) {
        BookTape tape = day_tape_with_s(c.s);
        tape.drawdown_pct = c.drawdown;
        const CommitteeVerdict v = evaluate_committee(tape, settings_for("committee"));
        EXPECT_EQ(v.gate, c.gate) << c.drawdown << " " << c.s;
        EXPECT_DOUBLE_EQ(v.size_mult, c.size) << c.drawdown << " " << c.s;
    }

    BookTape short_book = day_tape_with_s(-0.45, true);
    short_book.drawdown_pct = 10;  // the short line moves to -0.5
    EXPECT_EQ(evaluate_committee(short_book, settings_for("committee")).gate, "armed");
}

TEST_F(CommitteeTest, SignedStrengthExactlyAtTheEntryLine) {
    struct Case {
        const char* model;
        double s;
        bool short_side;
        const char* gate;
    };
    // The default entry lines are 0.35 for a long and -0.45 for a short, and `s` is passed
    // straight into S, so the comparison happens on the exact value. The same S of 0.35 arms under
    // the committee and fires under score-only, which treats the line as inclusive.
    const Case cases[] = {
        {"committee", 0.35, false, "armed"},  // the committee needs S above the line
        {"committee", 0.36, false, "fired"},
        {"committee", -0.45, true, "armed"},
        {"committee", -0.46, true, "fired"},
        {"score_only", 0.35, false, "fired"},  // the entry-line check blocks only below it
        {"score_only", 0.34, false, "below_entry"},
        {"score_only", -0.45, true, "fired"},
        {"score_only", -0.44, true, "below_entry"},
    };
    for (const Case& c : cases) {
        SettingsRecord s = settings_for(c.model);
        s.min_score = 60;
        const CommitteeVerdict v = evaluate_committee(day_tape_with_s(c.s, c.short_side), s);
        EXPECT_EQ(v.gate, c.gate) << c.model << " " << c.s;
        const bool blocked = has_reason(v, c.short_side ? "S is above the short line — no entry"
                                                        : "S is below the long line — no entry");
        // The "no entry" line belongs to score-only's own check. An armed committee verdict at the
        // same line must not carry it.
        EXPECT_EQ(blocked, std::string(c.model) == "score_only" && std::string(c.gate) == "below_entry");
    }
}

// A long swing book pulling back in a strong trend: the momentum panel reads
// "PULLBACK" and triggers, while S stays under the long entry line.
BookTape pullback_tape() {
    // The price of 100 stands above the 50-day average of 90 while the RSI has slipped to 45,
    // which together with the regime class gives the dip within an uptrend.
    BookTape t = neutral_tape();
    t.regime_class = "STRONG_TREND";
    t.daily.sma50 = 90;
    t.trigger.rsi = 45;
    return t;
}

TEST_F(CommitteeTest, DipExemptionLetsAPullbackBuyUnderTheLine) {
    SettingsRecord s = settings_for("permission_trigger");
    s.min_score = 55;
    const CommitteeVerdict dip = evaluate_committee(pullback_tape(), s);
    // These two are preconditions. Without the pullback label, or with S already over the line,
    // the entry would prove nothing about the exemption, so the test stops here.
    ASSERT_EQ(dip.momentum_label, "PULLBACK");
    ASSERT_LT(dip.signed_s, s.entry_s_long);
    EXPECT_TRUE(dip.action == EntryAction::buy || dip.action == EntryAction::safe) << entry_action_text(dip.action);
    EXPECT_EQ(dip.gate, "fired");
    EXPECT_GT(dip.size_mult, 0);

    // The same tape under a model without the exemption, and a trigger that
    // is not a dip, both meet the entry line.
    SettingsRecord score_only = settings_for("score_only");
    score_only.min_score = 55;
    const CommitteeVerdict no_model = evaluate_committee(pullback_tape(), score_only);
    EXPECT_EQ(no_model.gate, "below_entry");
    EXPECT_TRUE(has_reason(no_model, "S is below the long line — no entry"));

    // A histogram rising from 0.1 to 0.5 changes the label to "MOMENTUM UP". The model and
    // settings are the same as in the first run, so losing the dip label is what costs the entry.
    BookTape momentum = pullback_tape();
    momentum.trigger.macd_hist = 0.5;
    momentum.trigger.macd_hist_prev = 0.1;
    const CommitteeVerdict not_dip = evaluate_committee(momentum, s);
    ASSERT_EQ(not_dip.momentum_label, "MOMENTUM UP");
    EXPECT_EQ(not_dip.gate, "below_entry");
    EXPECT_EQ(not_dip.action, EntryAction::wait);
}

TEST_F(CommitteeTest, SwitchedOffClusterStillReportsItsScore) {
    BookTape tape = pullback_tape();
    SettingsRecord s = settings_for("committee");
    const CommitteeVerdict on = evaluate_committee(tape, s);
    // A weight of 0 takes the cluster out of the vote but not out of the report.
    s.MOMENTUM = 0;
    const CommitteeVerdict off = evaluate_committee(tape, s);
    EXPECT_EQ(off.momentum, on.momentum);
    EXPECT_EQ(off.momentum_label, on.momentum_label);
    // The sum over the three leans counts the voting clusters, so it drops by exactly one
    // whichever way momentum leaned.
    EXPECT_EQ(off.lean_up + off.lean_down + off.lean_flat, on.lean_up + on.lean_down + on.lean_flat - 1);
}


// The pullback of pullback_tape() on a day_long tape that reclaims its VWAP:
// permission, a dip trigger and a confirmation, so "permission_trigger" buys
// at full size. The Fibonacci pull on S has strength `strength`, of which
// `tilt` (capped at a quarter) comes from the Fibonacci tilt and the rest
// from the micro score, so S and the agreement factor stay the same while
// the tilt changes.
BookTape day_pullback_tape(double tilt, double strength) {
    BookTape t = pullback_tape();
    t.day_book = true;
    t.book = BookKind::day_long;
    t.trigger.vwap = 99;  // under the price: a reclaim
    t.fib_tilt = tilt;
    // For a strength of 0.3, a tilt of 0.15 leaves 0.15 for the micro score, and a tilt of 0.4
    // counts as 0.25 and leaves 0.05. `strength` should be at least 0.25, or a large tilt would
    // make the micro score negative.
    t.micro_score = strength - std::min(std::abs(tilt), 0.25);
    return t;
}

TEST_F(CommitteeTest, FibonacciBoostAddsAtMostAQuarterToADayEntry) {
    SettingsRecord s = settings_for("permission_trigger");
    s.min_score = 55;
    // Above the 0.25 cap, so the micro score stays positive for every tilt in the table.
    constexpr double kStrength = 0.3;
    const CommitteeVerdict plain = evaluate_committee(day_pullback_tape(0, kStrength), s);
    ASSERT_EQ(plain.gate, "fired") << plain.gate;
    ASSERT_GT(plain.size_mult, 0);
    ASSERT_FALSE(has_reason_starting(plain, "Fibonacci boosts"));

    struct Case {
        double tilt;
        double boost;
        const char* text;
    };
    // The boost follows the tilt up to 0.25 and then stops: tilts of 0.4 and 1.0 both multiply the
    // size by 1.25. The text rounds to whole percent, so 0.249 reads "25%" although its size
    // factor is 1.249.
    const Case cases[] = {
        {0.05, 0.05, "5%"}, {0.15, 0.15, "15%"}, {0.249, 0.249, "25%"},
        {0.25, 0.25, "25%"}, {0.4, 0.25, "25%"},  {1.0, 0.25, "25%"},
    };
    for (const Case& c : cases) {
        const CommitteeVerdict v = evaluate_committee(day_pullback_tape(c.tilt, kStrength), s);
        EXPECT_EQ(v.gate, "fired") << c.tilt;
        // Shows that the tilt left S alone. Only then can the size ratio on the next line be put
        // down to the boost.
        EXPECT_DOUBLE_EQ(v.signed_s, plain.signed_s) << c.tilt;
        EXPECT_NEAR(v.size_mult, plain.size_mult * (1 + c.boost), 1e-12) << c.tilt;
        EXPECT_TRUE(has_reason(v, std::string("Fibonacci boosts this day buy by ") + c.text)) << c.tilt;
    }

    // A swing book takes no Fibonacci boost at all.
    BookTape swing = day_pullback_tape(0.4, kStrength);
    swing.day_book = false;
    swing.book = BookKind::swing_long;
    const CommitteeVerdict swing_verdict = evaluate_committee(swing, s);
    EXPECT_FALSE(has_reason_starting(swing_verdict, "Fibonacci boosts"));
}

// An hourly order flow against the side halves the size of a swing entry,
// whatever the entry model; a day book's entry keeps its size.
TEST_F(CommitteeTest, OpposingHourlyFlowHalvesOnlyASwingEntry) {
    struct Case {
        // Each case is evaluated with and without the opposing flow, and `factor` is the expected
        // ratio of the two sizes. No absolute size is needed, so the cases can use different
        // models and tapes.
        const char* name;
        BookTape tape;
        const char* model;
        double factor;
    };
    BookTape day_fire = day_tape_with_s(0.6);
    const Case cases[] = {
        {"swing pullback", pullback_tape(), "permission_trigger", 0.5},
        {"day committee entry", day_fire, "committee", 1},
        {"day pullback", day_pullback_tape(0, 0.3), "permission_trigger", 1},
    };
    for (const Case& c : cases) {
        SettingsRecord s = settings_for(c.model);
        s.min_score = 55;
        // Works on a copy, so the tape in the table stays free of flow for the comparison run.
        BookTape with = c.tape;
        with.flow_opposes = true;
        with.flow_text = "Hour flow opposes the long";
        const CommitteeVerdict without_flow = evaluate_committee(c.tape, s);
        const CommitteeVerdict against = evaluate_committee(with, s);
        // Both runs must fire with a size above 0; otherwise 0 would equal 0 times any factor and
        // the ratio check would pass without testing anything.
        ASSERT_EQ(without_flow.gate, "fired") << c.name;
        ASSERT_GT(without_flow.size_mult, 0) << c.name;
        EXPECT_EQ(against.gate, "fired") << c.name;
        EXPECT_NEAR(against.size_mult, without_flow.size_mult * c.factor, 1e-12) << c.name;
    }
}

// Under "score_only" a toxic order flow halves the entry; the halved size
// under 0.55 is a split "SAFE" entry. The tape is the same in both runs:
// only the bypass bit that ignores toxic flow differs.
TEST_F(CommitteeTest, ToxicFlowHalvesAScoreOnlyEntry) {
    SettingsRecord s = settings_for("score_only");
    s.min_score = 60;
    BookTape tape = day_tape_with_s(0.6);
    // These two readings together are what earns the "TOXIC" label checked below.
    tape.trigger.vpin_cdf = 0.99;
    tape.trigger.vpin = 0.4;
    BookTape ignored = tape;
    ignored.gate_bypass = kGateBypassToxicFlow;

    const CommitteeVerdict toxic = evaluate_committee(tape, s);
    const CommitteeVerdict clean = evaluate_committee(ignored, s);
    ASSERT_EQ(toxic.flow_label, "TOXIC");
    ASSERT_EQ(clean.gate, "fired");
    ASSERT_DOUBLE_EQ(clean.size_mult, 0.55);
    EXPECT_EQ(clean.action, EntryAction::buy);
    EXPECT_EQ(toxic.gate, "fired");
    // 0.55 × 0.5 = 0.275. Under this model the toxic flow cuts the size but leaves the gate at
    // "fired". A size of exactly 0.55 is still a full buy, so the split begins only below it.
    EXPECT_DOUBLE_EQ(toxic.size_mult, 0.275);
    EXPECT_EQ(toxic.action, EntryAction::safe);
}

}  // namespace
}  // namespace kestrune
