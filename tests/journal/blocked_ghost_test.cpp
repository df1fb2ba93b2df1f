/*
 * Exercises the bookkeeping of a single BlockedGhost, which follows a blocked entry as though it
 * had been taken. The helpers build a seed with its settings, from_blocked_entry turns that into a
 * ghost, and trims, resting fills, marks and closes then change the ghost in order. The
 * parameterised suite feeds short event lists through this path and compares the shares left, the
 * result in R before and after costs, the verdict and the texts. The separate tests cover opening
 * defaults, missing risk, trailed stops, price extremes, unusable input and calls on a ghost that
 * has already closed.
 */
#include "journal/blocked_ghost.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// The ghost id ends in this value, so changing it also breaks the id literal in
// OpensWithTheDesksBracket.
constexpr std::int64_t kOpenMs = 1'700'000'000'000;

struct Costs {
    double slippage_bps = 0;
    double commission = 0;
    double scale_out_frac = 0.33;
};

std::shared_ptr<const SettingsRecord> book_settings(const Costs& costs) {
    SettingsRecord settings = make_default_settings();
    settings.slippage_bps = costs.slippage_bps;
    settings.commission_per_share = costs.commission;
    settings.scale_out_frac = costs.scale_out_frac;
    return std::make_shared<const SettingsRecord>(settings);
}

// A swing ghost with one R = stop_dist and the target target_dist away.
BlockedGhostSeed seed(bool is_short, double entry, double stop_dist, double target_dist, std::int32_t qty,
                      const Costs& costs = {}) {
    BlockedGhostSeed s;
    s.symbol = "AAPL";
    s.book = is_short ? BookKind::swing_short : BookKind::swing_long;
    s.is_short = is_short;
    s.layer = "execution";
    s.block_code = "veto_spread";
    s.strategy = is_short ? "Sell The Rip Downtrend" : "Buy The Dip Uptrend";
    s.exit_rule = "atr_trail";
    s.entry_price = entry;
    s.stop_dist = stop_dist;
    s.target_dist = target_dist;
    // With atr at zero there is nothing to derive a stop distance from, so the distances passed in
    // decide the bracket, and a zero stop_dist leaves the ghost without risk.
    s.atr = 0;
    s.qty = qty;
    s.ts_ms = kOpenMs;
    s.settings = book_settings(costs);
    return s;
}

// An empty list gives an empty string, which is how a case says that no trim was noted.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : " | ") + text;
    return out;
}

// One thing that happens to a ghost after it opened.
struct Event {
    // A sweep offers a price to the resting stop and target, while the other kinds sell at the
    // price they are given. A censor is a close with the last argument true, which ends in the
    // verdict "unresolved" whatever the result.
    enum Kind { trim, sweep, close, censor } kind;
    double price;
    std::int32_t shares = 0;  // trims only
};

// Results are measured against the opening size: each sale adds (price - entry) / risk * shares /
// qty0, with the sign turned for a short. Selling 33 of 100 shares at 104 after an entry at 100
// with a risk of 2 adds 4 / 2 * 0.33 = 0.66.
struct BookingCase {
    const char* name;
    bool is_short;
    double entry;
    double risk;
    double target_dist;
    std::int32_t qty0;
    Costs costs;
    std::vector<Event> events;
    std::int32_t shares_left;
    double r_gross;
    double r_net;
    const char* verdict;  // "" while open
    const char* exit_reason;
    const char* trims;
};

class GhostBooking : public ::testing::TestWithParam<BookingCase> {};

TEST_P(GhostBooking, BooksRAndGrades) {
    const BookingCase& c = GetParam();
    BlockedGhost ghost =
        BlockedGhost::from_blocked_entry(seed(c.is_short, c.entry, c.risk, c.target_dist, c.qty0, c.costs));
    // The expected R values divide by this risk, so the test stops here if the ghost opened with
    // another one.
    ASSERT_DOUBLE_EQ(ghost.initial_risk, c.risk);
    std::int64_t now = kOpenMs;
    for (const Event& event : c.events) {
        now += 60'000;
        switch (event.kind) {
            // A trim that takes the last shares closes the ghost: its note becomes the exit reason
            // and no entry is added to trims. That is why the first case lists the sale of 33
            // shares but not that of the remaining 67.
            case Event::trim: ghost.trim(event.shares, event.price, "manual", now); break;
            // A target fills at its own price even when the sweep is beyond it (104.5 fills at
            // 104), but a stop fills at the swept price, so a gap from 100 to 95 with a risk of 2
            // costs 2.5 R rather than 1.
            case Event::sweep: ghost.check_resting_fills(event.price, now); break;
            case Event::close: ghost.close(event.price, "flatten into close", now, false); break;
            case Event::censor: ghost.close(event.price, "unresolved: symbol left the watchlist", now, true); break;
        }
    }
    EXPECT_EQ(ghost.row.qty, c.shares_left);
    EXPECT_EQ(ghost.row.holding, c.shares_left > 0);
    EXPECT_NEAR(ghost.r_gross, c.r_gross, 1e-12);
    EXPECT_NEAR(ghost.r_net, c.r_net, 1e-12);
    // The limits of a quarter R belong to the outer grades. With a risk of 4, a close at 101 gives
    // 0.25 and a bad block, 100.99 gives 0.2475 and a scratch, and 99 gives -0.25 and a good
    // block.
    EXPECT_EQ(ghost.verdict, c.verdict);
    // The conversion to std::string matters: comparing the bare pointer with "" would compare
    // addresses, not text.
    EXPECT_EQ(ghost.closed, std::string(c.verdict) != "");
    EXPECT_EQ(ghost.exit_reason, c.exit_reason);
    EXPECT_EQ(joined(ghost.trims), c.trims);
}

// Both costs apply to the entry and to the exit. At 50 in and 50 out, slippage is 0.05 per leg and
// commission 0.005 per leg, so a flat trade with a risk of 1 ends at -(0.05 + 0.05 + 0.01) =
// -0.11. For an exit at 49 the second slippage is 0.049.
const Costs kSlipAndCommission{10, 0.005};
// Asks the target to sell everything, yet one share has to stay behind: 10 shares sell 9, and 3
// sell 2.
const Costs kWholeFraction{0, 0, 1.0};
using E = Event;

// The sweeps pin how a resting target sizes its sale. Three shares times 0.33 is below one, so one
// share is sold; two shares sell none and the ghost stays whole. For a short the target lies below
// the entry, so with an entry at 100 and a distance of 4 a rise to 101.5 does nothing and a fall
// to 95.5 fills at 96. In the last case 33 shares earn 0.66 at the target and the other 67 lose
// 1.5 * 0.67 = 1.005 at 97. The generator at the end uses the name as the test name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Examples, GhostBooking,
    ::testing::Values(
        BookingCase{"target_trim_then_stop_misses_a_winner", false, 100, 2, 4, 100, {},
                    {{E::trim, 104, 33}, {E::trim, 99, 67}}, 0, 0.325, 0.325, "bad_block", "manual",
                    "33@104.00 manual"},
        BookingCase{"costs_turn_a_flat_exit_into_a_scratch", false, 50, 1, 0, 100, kSlipAndCommission,
                    {{E::close, 50}}, 0, 0, -0.11, "scratch", "flatten into close", ""},
        BookingCase{"short_pays_slippage_on_both_legs", true, 50, 1, 0, 100, kSlipAndCommission,
                    {{E::close, 49}}, 0, 1, 1 - (0.05 + 0.049 + 0.01), "bad_block", "flatten into close", ""},
        BookingCase{"minus_a_quarter_r_is_a_good_block", false, 100, 4, 0, 100, {}, {{E::close, 99}}, 0, -0.25,
                    -0.25, "good_block", "flatten into close", ""},
        BookingCase{"plus_a_quarter_r_is_a_bad_block", false, 100, 4, 0, 100, {}, {{E::close, 101}}, 0, 0.25, 0.25,
                    "bad_block", "flatten into close", ""},
        BookingCase{"just_inside_the_quarter_is_a_scratch", false, 100, 4, 0, 100, {}, {{E::close, 100.99}}, 0,
                    0.2475, 0.2475, "scratch", "flatten into close", ""},
        BookingCase{"short_loss_of_a_quarter_is_a_good_block", true, 100, 4, 0, 100, {}, {{E::close, 101}}, 0,
                    -0.25, -0.25, "good_block", "flatten into close", ""},
        BookingCase{"gapped_stop_fills_at_the_observed_price", false, 100, 2, 0, 100, {}, {{E::sweep, 95}}, 0,
                    -2.5, -2.5, "good_block", "stop (ticket)", ""},
        BookingCase{"short_gapped_stop", true, 50, 1, 0, 100, {}, {{E::sweep, 52}}, 0, -2, -2, "good_block",
                    "stop (ticket)", ""},
        BookingCase{"censored_close_books_the_rest_and_stays_unresolved", false, 100, 2, 0, 100, {},
                    {{E::trim, 103, 50}, {E::censor, 104}}, 0, 1.75, 1.75, "unresolved",
                    "unresolved: symbol left the watchlist", "50@103.00 manual"},
        BookingCase{"one_share_is_the_whole_position", false, 100, 2, 0, 1, {}, {{E::trim, 102, 1}}, 0, 1, 1,
                    "bad_block", "manual", ""},
        BookingCase{"resting_target_trims_a_third", false, 100, 2, 4, 100, {}, {{E::sweep, 104.5}}, 67, 0.66,
                    0.66, "", "", "33@104.00 target trim (resting)"},
        BookingCase{"two_shares_never_take_the_resting_target", false, 100, 2, 4, 2, {}, {{E::sweep, 105}}, 2, 0,
                    0, "", "", ""},
        BookingCase{"three_shares_trim_at_least_one", false, 100, 2, 4, 3, {}, {{E::sweep, 104}}, 2, 2.0 / 3,
                    2.0 / 3, "", "", "1@104.00 target trim (resting)"},
        BookingCase{"whole_fraction_keeps_one_share", false, 100, 2, 4, 10, kWholeFraction, {{E::sweep, 104}}, 1,
                    1.8, 1.8, "", "", "9@104.00 target trim (resting)"},
        BookingCase{"short_target_only_on_a_fall", true, 100, 2, 4, 100, {}, {{E::sweep, 101.5}, {E::sweep, 95.5}},
                    67, 0.66, 0.66, "", "", "33@96.00 target trim (resting)"},
        BookingCase{"short_rise_short_of_the_stop_leaves_the_target", true, 100, 2, 4, 100, {},
                    {{E::sweep, 101.5}, {E::sweep, 96.5}}, 100, 0, 0, "", "", ""},
        BookingCase{"short_whole_fraction_keeps_one_share", true, 100, 2, 4, 3, kWholeFraction, {{E::sweep, 96}}, 1,
                    4.0 / 3, 4.0 / 3, "", "", "2@96.00 target trim (resting)"},
        BookingCase{"target_then_stop_closes_on_the_stop", false, 100, 2, 4, 100, {},
                    {{E::sweep, 104}, {E::sweep, 97}}, 0, 0.66 - 1.005, 0.66 - 1.005, "good_block",
                    "stop (ticket)", "33@104.00 target trim (resting)"}),
    [](const ::testing::TestParamInfo<BookingCase>& info) { return std::string(info.param.name); });

// Zero distances, a zero quantity and an empty strategy make the ghost fall back on its defaults:
// distances from atr and the day multipliers, 100 shares and "Standard".
TEST(BlockedGhost, OpensWithTheDesksBracket) {
    BlockedGhostSeed s = seed(false, 20, 0, 0, 0);
    s.atr = 0.5;
    s.day_entry = true;
    s.book = BookKind::day_long;
    s.live = true;
    s.strategy.clear();
    s.also_blocked = {"toxic_flow"};
    s.verdict.permission = false;
    s.verdict.momentum_label = "BULL";
    SettingsRecord settings = make_default_settings();
    // A negative commission must be read as zero, or each share sold would add to the net result.
    settings.commission_per_share = -1;
    settings.enable_tp1_ratchet_trim = true;
    settings.allow_day_to_swing_promotion = true;
    s.settings = std::make_shared<const SettingsRecord>(settings);

    const BlockedGhost ghost = BlockedGhost::from_blocked_entry(s);
    EXPECT_EQ(ghost.id, "AAPL|day_long|1700000000000");
    EXPECT_EQ(ghost.exit_book, "day_long");
    EXPECT_EQ(ghost.mode, "live");
    EXPECT_EQ(ghost.qty0, 100);
    EXPECT_EQ(ghost.commission_ps, 0);
    EXPECT_TRUE(ghost.tp1_ratchet);
    EXPECT_TRUE(ghost.allow_day_to_swing);
    EXPECT_FALSE(ghost.last_permission);
    EXPECT_EQ(ghost.mom_v, "BULL");
    EXPECT_EQ(ghost.also_blocked, std::vector<std::string>{"toxic_flow"});
    // The expected distances come from the same settings record, so the test holds when the
    // default multipliers change.
    const double stop_dist = 0.5 * settings.day_atr_stop_mult;
    EXPECT_DOUBLE_EQ(ghost.initial_risk, stop_dist);
    EXPECT_DOUBLE_EQ(ghost.stop_px, 20 - stop_dist);
    EXPECT_DOUBLE_EQ(ghost.target_px, 20 + 0.5 * settings.day_atr_profit_mult);
    EXPECT_EQ(ghost.row.strategy, "Standard");
    EXPECT_EQ(ghost.row.qty, 100);
    EXPECT_TRUE(ghost.row.day_entry);
    EXPECT_EQ(ghost.row.peak_price, 20);
    EXPECT_EQ(ghost.best_px, 20);
    EXPECT_EQ(ghost.last_mark_ms, kOpenMs);
}

// For a short the bracket is mirrored: the stop is 50 + 1.25 = 51.25 and the target 50 - 2 = 48.
TEST(BlockedGhost, ShortStopSitsAboveAndAnchorBasisIsFixed) {
    BlockedGhostSeed s = seed(true, 50, 1.25, 2, 40);
    s.exit_rule = "lose_anchor";
    s.anchor_px = 50.6;
    const BlockedGhost ghost = BlockedGhost::from_blocked_entry(s);
    EXPECT_EQ(ghost.side, "short");
    EXPECT_EQ(ghost.row.side, 2);
    EXPECT_DOUBLE_EQ(ghost.stop_px, 51.25);
    EXPECT_DOUBLE_EQ(ghost.target_px, 48);
    // The basis equals the opening stop, not the anchor price of 50.6.
    EXPECT_DOUBLE_EQ(ghost.row.anchor_exit_basis_stop, 51.25);
    EXPECT_EQ(ghost.qty0, 40);
}

// Such a seed still yields a ghost, with a risk of zero and not closed, so the caller has to check
// initial_risk before following it.
TEST(BlockedGhost, NoRiskWithoutPriceSettingsOrStopDistance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BlockedGhostSeed no_settings = seed(false, 100, 2, 0, 10);
    no_settings.settings.reset();
    // The list holds its own copies of the seeds and lives as long as the loop, so binding s by
    // reference is sound.
    for (const BlockedGhostSeed& s : {no_settings, seed(false, 0, 2, 0, 10), seed(false, nan, 2, 0, 10),
                                      seed(false, 100, 0, 0, 10)}) {
        const BlockedGhost ghost = BlockedGhost::from_blocked_entry(s);
        EXPECT_EQ(ghost.initial_risk, 0);
        EXPECT_FALSE(ghost.closed);
    }
}

// The exit reason depends on where the stop stands when it is hit: less than one R of loss from
// the entry reads "stop (trail)", while the untouched opening stop reads "stop (ticket)".
TEST(BlockedGhost, AStopShortOfOneRIsATrailStop) {
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed(false, 100, 2, 0, 100));
    ghost.row.stop_price = 101;  // trailed above the entry
    EXPECT_FALSE(ghost.check_resting_fills(101.5, kOpenMs + 1));
    // The fill at 100.5 earns 0.5 / 2 = 0.25 R, just enough for a bad block.
    EXPECT_TRUE(ghost.check_resting_fills(100.5, kOpenMs + 2));
    EXPECT_EQ(ghost.exit_reason, "stop (trail)");
    EXPECT_EQ(ghost.exit_px, 100.5);
    EXPECT_EQ(ghost.last_mark, 100.5);
    EXPECT_EQ(ghost.verdict, "bad_block");
}

TEST(BlockedGhost, MarkWidensTheExtremesBySide) {
    BlockedGhost long_ghost = BlockedGhost::from_blocked_entry(seed(false, 100, 2, 0, 10));
    BlockedGhost short_ghost = BlockedGhost::from_blocked_entry(seed(true, 100, 2, 0, 10));
    // Zero, negative and NaN prices must be skipped; a zero taken as real would become the long's
    // worst price and the short's best.
    for (double price : {101.0, 97.0, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 99.0}) {
        long_ghost.mark(price);
        short_ghost.mark(price);
    }
    EXPECT_EQ(long_ghost.best_px, 101);
    EXPECT_EQ(long_ghost.worst_px, 97);
    EXPECT_EQ(short_ghost.best_px, 97);
    EXPECT_EQ(short_ghost.worst_px, 101);

    // The close turns the extremes into distances from the entry: 101 is 1 / 2 = 0.5 R and 1
    // percent in favour, 97 is 3 / 2 = 1.5 R and 3 percent against.
    long_ghost.close(99, "flatten into close", kOpenMs + 1, false);
    EXPECT_DOUBLE_EQ(long_ghost.mfe_r, 0.5);
    EXPECT_DOUBLE_EQ(long_ghost.mae_r, 1.5);
    EXPECT_DOUBLE_EQ(long_ghost.mfe_pct, 1);
    EXPECT_DOUBLE_EQ(long_ghost.mae_pct, 3);
}

// Infinity is refused along with zero, negative and NaN prices; one accepted value would spoil the
// running result for good.
TEST(BlockedGhost, UnusablePricesChangeNothing) {
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed(false, 100, 2, 4, 100));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double price : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
        ghost.trim(10, price, "x", kOpenMs);
        EXPECT_FALSE(ghost.check_resting_fills(price, kOpenMs));
    }
    // Here the price is usable but no shares are sold, so even last_mark must stay at the entry.
    ghost.trim(0, 101, "x", kOpenMs);
    EXPECT_EQ(ghost.row.qty, 100);
    EXPECT_EQ(ghost.r_gross, 0);
    EXPECT_EQ(ghost.last_mark, 100);
}

TEST(BlockedGhost, AClosedGhostNeverChanges) {
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed(false, 100, 2, 0, 100));
    ghost.close(103, "flatten into close", kOpenMs + 5, false);
    ASSERT_EQ(ghost.verdict, "bad_block");
    // Comparing the whole serialised record catches a change in any field that to_json writes.
    const std::string before = ghost.to_json().dump();
    ghost.close(90, "again", kOpenMs + 6, true);
    ghost.trim(10, 90, "again", kOpenMs + 6);
    // On a closed ghost the answer is true, so the return value tells that the ghost is closed,
    // not that this call filled something.
    EXPECT_TRUE(ghost.check_resting_fills(90, kOpenMs + 6));
    EXPECT_EQ(ghost.to_json().dump(), before);
    EXPECT_EQ(ghost.close_ms, kOpenMs + 5);
    EXPECT_EQ(ghost.exit_px, 103);
}

TEST(BlockedGhost, CensoredCloseOfAnUnmarkedRecordMeasuresFromTheEntry) {
    // An older record may carry no extremes; they stand at the entry.
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed(true, 100, 2, 0, 100));
    // Zero stands for a missing extreme. Taken as a price, it would give this short a best move of
    // the full 100 points.
    ghost.best_px = 0;
    ghost.worst_px = 0;
    ghost.close(101, "unresolved: symbol left the watchlist", kOpenMs + 1, true);
    EXPECT_EQ(ghost.verdict, "unresolved");
    EXPECT_TRUE(ghost.trims.empty());
    EXPECT_DOUBLE_EQ(ghost.r_net, -0.5);
    // The exit at 101 is against the short and costs 0.5 R, yet this close does not widen the
    // extremes, so both distances stay zero.
    EXPECT_EQ(ghost.mfe_r, 0);
    EXPECT_EQ(ghost.mae_r, 0);
}

}  // namespace
}  // namespace kestrune
