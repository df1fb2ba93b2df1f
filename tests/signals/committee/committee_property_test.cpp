/*
 * Runs the committee evaluator over 400 random tapes and settings and checks what holds for any
 * input, not one exact answer. RandomTapes owns a single generator, and its helpers, snapshots,
 * tapes and settings all draw from it in turn, so each case depends on the draws before it. The
 * test evaluates each pair and checks the ranges of the numbers, the allowed words for action,
 * window and gate, and the rule that an entry not taken has no size. It also records which actions
 * and gates turned up, so that it can't pass on tapes that all end the same way.
 */
#include "signals/committee/committee.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "foundation/storage/data_folder.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// Random tapes, now and then with a value that is not a number, across every
// entry model: the verdict stays inside its ranges and vocabularies.
class RandomTapes {
public:
    // The caller fixes the seed, so a failing case number comes back on the next run with the same
    // standard library. Adding, removing or reordering a draw changes the cases that follow it.
    explicit RandomTapes(unsigned seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool coin(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }
    // Mostly a value in the range, sometimes NaN or an infinity.
    double value(double lo, double hi) {
        // Three of the 40 equally likely picks give a non-finite value, so about 7.5% of the
        // fields filled through here are NaN or infinite.
        const int pick = std::uniform_int_distribution<int>(0, 39)(rng_);
        if (pick == 0) return std::numeric_limits<double>::quiet_NaN();
        if (pick == 1) return std::numeric_limits<double>::infinity();
        if (pick == 2) return -std::numeric_limits<double>::infinity();
        return uniform(lo, hi);
    }
    // Taking the array by reference lets N be deduced. The distribution includes both of its ends,
    // hence N - 1 as the last index.
    template <std::size_t N>
    const char* pick(const char* const (&options)[N]) {
        return options[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
    }

    // Price-like fields are drawn around the given price, so averages and bands land on both sides
    // of it: at a price of 100, sma50 lies between 80 and 120. The oscillators have fixed ranges.
    // Each numeric field may still turn out non-finite on its own.
    IndicatorSnapshot snapshot(double price) {
        IndicatorSnapshot s;
        s.valid = coin(0.95);
        s.rsi = value(0, 100);
        s.macd_hist = value(-2, 2);
        s.macd_hist_prev = value(-2, 2);
        s.stoch_k = value(0, 100);
        s.atr = value(0, 5);
        s.adx = value(0, 60);
        s.plus_di = value(0, 50);
        s.minus_di = value(0, 50);
        s.rvol = value(0, 4);
        s.vwap = value(price * 0.95, price * 1.05);
        s.kalman = value(price * 0.9, price * 1.1);
        s.hurst = value(0.2, 0.9);
        s.sma50 = value(price * 0.8, price * 1.2);
        s.sma200 = value(price * 0.7, price * 1.3);
        s.bb_percent_b = value(-0.5, 1.5);
        s.choppiness = value(20, 80);
        s.vpin = value(0, 1);
        s.vpin_cdf = value(0, 1);
        s.signal_quality = value(0, 100);
        s.close_z20 = value(-3, 3);
        static const char* const squeeze[] = {"ON", "FIRED_LONG", "FIRED_SHORT", "OFF"};
        s.squeeze = pick(squeeze);
        static const char* const cloud[] = {"ABOVE_CLOUD", "BELOW_CLOUD", "IN_CLOUD", "TK_BULL", "NONE"};
        s.ichimoku = pick(cloud);
        s.sweep_signal = std::uniform_int_distribution<int>(-1, 1)(rng_);
        s.volume_thrust = coin(0.2);
        return s;
    }

    BookTape tape() {
        BookTape t;
        // Drawn with uniform() and not value(), because snapshot() builds distribution bounds from
        // the price, and a NaN or infinite bound would break the distribution's precondition.
        t.price = uniform(5, 500);
        t.trigger = snapshot(t.price);
        t.daily = snapshot(t.price);
        t.weekly = snapshot(t.price);
        static const char* const regimes[] = {"BULL_QUIET", "BULL_VOLATILE", "BEAR_QUIET", "BEAR_VOLATILE",
                                              "UNKNOWN", ""};
        t.regime.regime_name = pick(regimes);
        t.regime.breadth = value(-1, 1);
        static const char* const strategies[] = {"Buy The Dip Uptrend", "Sell The Rip Downtrend", "Mean Reversion",
                                                 "Fade Rally", "Momentum Breakout", ""};
        t.strategy = pick(strategies);
        t.short_side = coin();
        t.day_book = coin();
        // The book kind is derived from the two flags just drawn, so the three never contradict
        // each other.
        t.book = t.day_book ? (t.short_side ? BookKind::day_short : BookKind::day_long)
                            : (t.short_side ? BookKind::swing_short : BookKind::swing_long);
        t.spread_pct = value(0, 0.3);
        t.drawdown_pct = value(0, 20);
        // The range runs past both 0 and 1, so negative factors and factors above full size are
        // tried too.
        t.session_size_factor = value(-0.2, 1.2);
        t.holding = coin(0.2);
        t.easy_to_borrow = coin(0.9);
        t.event_blackout = coin(0.05);
        t.event_near = coin(0.1);
        // A continuous draw would almost never be exactly 0, so a coin keeps the plain zero
        // common. The micro score and the flow factor below are drawn the same way.
        t.fib_tilt = coin(0.3) ? value(-0.4, 0.4) : 0;
        t.micro_score = coin(0.3) ? value(0, 1) : 0;
        t.micro_veto = coin(0.1);
        t.flow_size_factor = coin(0.3) ? value(0, 0.5) : 0;
        t.flow_opposes = coin(0.2);
        t.htf_boost = coin(0.2);
        t.htf_reduce = coin(0.2);
        t.band_ctx_valid = coin(0.3);
        t.band_ctx_width_change = value(-1, 1);
        t.gate_bypass = coin(0.1) ? kGateBypassAll : 0;
        return t;
    }

    SettingsRecord settings() {
        SettingsRecord s;
        static const char* const models[] = {"committee", "quorum", "score_only", "permission_trigger", "hybrid", ""};
        s.entry_model = pick(models);
        s.require_committee_quorum = coin(0.2);
        s.enable_probability_bloc = coin();
        s.TREND = uniform(0, 3);
        // One time in ten the weight is exactly 0, which covers the switched-off cluster; the
        // other weights are only drawn from a range.
        s.MOMENTUM = coin(0.1) ? 0 : uniform(0, 3);
        s.VOLUME_FLOW = uniform(0, 3);
        s.min_score = uniform(40, 80);
        return s;
    }

private:
    std::mt19937 rng_;
};

TEST(CommitteeProperty, RandomTapesStayInRangeAndVocabulary) {
    testing::TempDir dir;  // no calibration file: the bloc looks up and stays off
    // Declared after the directory, so it is destroyed first and the data folder is no longer
    // redirected when the directory object goes away.
    ScopedDataFolder folder(dir.str());
    RandomTapes random(20261214);
    const std::set<EntryAction> actions{EntryAction::buy, EntryAction::safe, EntryAction::wait, EntryAction::pass};
    const std::set<std::string> windows{"FIRE", "ARMED", "CLOSED"};
    // The full gate vocabulary this test accepts, 20 codes. A gate code that is not listed here
    // fails the check below as soon as a tape reaches it.
    const std::set<std::string> gates{
        "no_data", "veto_spread", "veto_drawdown", "veto_session", "veto_borrow", "veto_event",
        "veto_regime_unknown", "holding", "no_permission_systemic", "no_permission_incoherent",
        "no_permission_trend", "fired", "armed", "below_entry", "quorum_not_met", "knife_shield", "toxic_flow",
        "macro_bear_penalty", "macro_stand_down", "macro_breadth_stand_down"};
    std::set<EntryAction> seen_actions;
    std::set<std::string> seen_gates;
    for (int i = 0; i < 400; ++i) {
        const BookTape tape = random.tape();
        const SettingsRecord settings = random.settings();
        const CommitteeVerdict v = evaluate_committee(tape, settings);
        // Adds the case number and model to failures reported later in this pass of the loop.
        SCOPED_TRACE("case " + std::to_string(i) + " model " + settings.entry_model);
        // The finite check is needed beside the bounds in the dispersion line, which has none;
        // here it states the same demand outright.
        EXPECT_TRUE(std::isfinite(v.score) && v.score >= 0 && v.score <= 100) << v.score;
        EXPECT_TRUE(std::isfinite(v.signed_s) && v.signed_s >= -1 && v.signed_s <= 1) << v.signed_s;
        // The upper bound of 1.25 is a full size of 1 raised by a quarter, the cap that
        // committee_test.cpp puts on the Fibonacci boost.
        EXPECT_TRUE(std::isfinite(v.size_mult) && v.size_mult >= 0 && v.size_mult <= 1.25) << v.size_mult;
        EXPECT_TRUE(std::isfinite(v.dispersion)) << v.dispersion;
        EXPECT_TRUE(actions.count(v.action)) << entry_action_text(v.action);
        EXPECT_TRUE(windows.count(v.window)) << v.window;
        EXPECT_TRUE(gates.count(v.gate)) << v.gate;
        // Only buy and safe may carry a size. NaN is not equal to 0, so a size lost in the
        // arithmetic fails here as well.
        if (v.action == EntryAction::pass || v.action == EntryAction::wait) {
            EXPECT_EQ(v.size_mult, 0) << entry_action_text(v.action);
        }
        seen_actions.insert(v.action);
        seen_gates.insert(v.gate);
    }
    // The tapes reach every action and a good part of the gates.
    EXPECT_EQ(seen_actions, actions);
    // Asks for 12 of the 20 codes and not all of them, since the rarer gates need several draws to
    // coincide.
    EXPECT_GE(seen_gates.size(), 12u);
}

}  // namespace
}  // namespace kestrune
