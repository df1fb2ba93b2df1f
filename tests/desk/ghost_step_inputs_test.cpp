/*
 * Checks how one pass's readings become a GhostStepInput and how that input moves a blocked ghost,
 * an entry that was refused but is followed as if taken. The table test opens a ghost in a
 * BlockedGhostTracker on a temporary folder, steps it once per pass at a later time, then reads
 * the tracker's state for the exit and its grade. The remaining tests call ghost_step_input,
 * blocked_ghost_atr and flow_fades_side directly.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/ghost_step_inputs.h"
#include "journal/blocked_ghost_tracker.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

constexpr std::int64_t kBlockedAt = 1'750'084'200'000;  // 2025-06-16 10:30 US Eastern
constexpr std::int64_t kMinute = 60'000;

// Zero slippage and commission keep the table's prices exact. Staged exits, the TP1 trim and
// promotion are off, so a ghost either closes whole or stays at its full 100 shares. Market hours
// stay enforced, which the closed-market case depends on.
std::shared_ptr<const SettingsRecord> plain_settings() {
    SettingsRecord settings = make_default_settings();
    settings.slippage_bps = 0;
    settings.commission_per_share = 0;
    settings.enable_staged_wave_exit = false;
    settings.enable_tp1_ratchet_trim = false;
    settings.allow_day_to_swing_promotion = false;
    settings.enforce_market_hours = true;
    return std::make_shared<const SettingsRecord>(settings);
}

// A swing_long entry blocked at 100 with one R = 2 (stop 98).
BlockedGhostSeed blocked_swing_long() {
    BlockedGhostSeed seed;
    seed.symbol = "KSTR";
    seed.book = BookKind::swing_long;
    seed.layer = "execution";
    seed.block_code = "desk_not_armed";
    seed.strategy = "Buy The Dip Uptrend";
    seed.entry_price = 100;
    seed.stop_dist = 2;
    seed.atr = 2;
    seed.ts_ms = kBlockedAt;
    seed.verdict.permission = true;
    seed.verdict.window = "ARMED";
    seed.settings = plain_settings();
    return seed;
}

BookEvaluation swing_long_evaluation() {
    BookEvaluation evaluation;
    evaluation.book = BookKind::swing_long;
    evaluation.settings = *plain_settings();
    evaluation.evaluated = true;
    evaluation.tape.trigger.atr = 2;
    return evaluation;
}

// One pass as the ghost's book saw it: the committee re-run as if holding,
// and the price.
struct PassVerdict {
    const char* window;
    bool permission;
    double price;
};

// One row of the table. Prices lie around the entry of 100, where one R is 2, so 99.4 is 0.3 R
// under water and 97.5 is past the stop at 98. The flags hold for the whole row, not for one pass.
struct StepCase {
    // Becomes the test name's suffix, which GoogleTest limits to letters, digits and underscores
    // and which must not repeat within the suite.
    const char* name;
    std::vector<PassVerdict> passes;
    bool market_open;
    bool flatten_window;
    bool earnings;
    const char* exit_reason;  // "" while the ghost stays open
    const char* grade;
};

class GhostStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(GhostStepTable, TheBooksVerdictsDriveTheGhostThroughTheExitRules) {
    const StepCase& c = GetParam();
    testing::TempDir folder;
    testing::FakeClock clock(kBlockedAt);
    BlockedGhostTracker tracker(folder.str(), clock);
    ASSERT_FALSE(tracker.open_ghost(blocked_swing_long()).empty());

    const BookEvaluation evaluation = swing_long_evaluation();
    const SettingsRecord swing = *plain_settings();
    // Bars and daily readings stay empty: their addresses must be set for an input to be built,
    // but the exits in this table do not need their contents.
    const BarSeries series;
    const IndicatorSnapshot daily;
    std::int64_t now = kBlockedAt;
    for (const PassVerdict& pass : c.passes) {
        now += 10 * kMinute;  // past the entry's grace
        CommitteeVerdict verdict;
        verdict.window = pass.window;
        verdict.permission = pass.permission;
        GhostStepSources sources;
        sources.evaluation = &evaluation;
        sources.verdict = &verdict;
        sources.swing_settings = &swing;
        sources.series = &series;
        sources.daily_snapshot = &daily;
        sources.price = pass.price;
        sources.market_open = c.market_open;
        sources.flatten_window = c.flatten_window;
        sources.earnings_flatten = c.earnings;
        sources.today = "2025-06-16";
        sources.now_ms = now;
        tracker.step("KSTR", "swing_long", ghost_step_input(sources));
    }

    const BlockedGhostTrackerState state = tracker.state();
    // An empty expected reason stands for a ghost still open: it must sit in open at its full
    // size, with recent empty. A closed one must have moved from open to recent.
    if (std::string(c.exit_reason).empty()) {
        ASSERT_EQ(state.open.size(), 1u);
        EXPECT_FALSE(state.open[0].closed);
        EXPECT_EQ(state.open[0].row.qty, 100);
        EXPECT_TRUE(state.recent.empty());
        return;
    }
    EXPECT_TRUE(state.open.empty());
    ASSERT_EQ(state.recent.size(), 1u);
    EXPECT_EQ(state.recent[0].value("exit_reason", ""), c.exit_reason);
    EXPECT_EQ(state.recent[0].value("verdict", ""), c.grade);
}

// Permission lost at 99.4 closes the ghost, at 100.6 it does not, and at 99.4 with the market shut
// it does not either. The flatten needs both the window and the earnings flag. The grade judges
// the block, not the trade: a ghost that closed below 100 makes it good_block, one that closed at
// 101 makes it bad_block.
INSTANTIATE_TEST_SUITE_P(
    Passes, GhostStepTable,
    ::testing::Values(
        StepCase{"PermissionKeptHolds", {{"ARMED", true, 100.4}, {"ARMED", true, 100.6}, {"ARMED", true, 99.6}},
                 true, false, false, "", ""},
        StepCase{"PermissionDiesUnderwater",
                 {{"ARMED", true, 100.4}, {"CLOSED", false, 99.4}},
                 true, false, false, "permission died (underwater)", "good_block"},
        StepCase{"PermissionDiesInProfitHolds", {{"CLOSED", false, 101.0}, {"CLOSED", false, 100.6}},
                 true, false, false, "", ""},
        StepCase{"ClosedMarketHoldsTheExit", {{"CLOSED", false, 99.4}}, false, false, false, "", ""},
        StepCase{"StopThroughClosesWhateverTheVerdict", {{"ARMED", true, 100.2}, {"ARMED", true, 97.5}},
                 true, false, false, "trail stop", "good_block"},
        StepCase{"EarningsFlattenAtTheWindow", {{"ARMED", true, 101.0}}, true, true, true,
                 "flatten into close", "bad_block"},
        StepCase{"FlattenWindowWithoutEarningsHoldsTheSwing", {{"ARMED", true, 101.0}}, true, true, false, "", ""},
        StepCase{"EarningsOutsideTheWindowHold", {{"ARMED", true, 101.0}}, true, false, true, "", ""}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Null settings mark an input that was not built. A price alone is not enough, and neither is a
// price with an evaluation.
TEST(GhostStepInputs, ABookThatWasNotReadStepsNothing) {
    GhostStepSources sources;
    sources.price = 100;
    EXPECT_EQ(ghost_step_input(sources).settings, nullptr);
    const BookEvaluation evaluation = swing_long_evaluation();
    sources.evaluation = &evaluation;
    EXPECT_EQ(ghost_step_input(sources).settings, nullptr);  // no verdict, series or daily snapshot
}

TEST(GhostStepInputs, TheInputCarriesTheBooksOwnTapeAndVerdict) {
    BookEvaluation evaluation = swing_long_evaluation();
    evaluation.book = BookKind::swing_short;
    evaluation.short_side = true;
    evaluation.settings.enforce_market_hours = false;
    evaluation.settings.enable_fib_scalp = true;
    evaluation.tape.htf_opening_with = true;
    evaluation.tape.htf_extended = true;
    evaluation.tape.htf_value = 97.25;
    evaluation.tape.htf_width_change = -0.4;
    CommitteeVerdict verdict;
    verdict.window = "CLOSED";
    verdict.permission = false;
    BarSeries series;
    series.bars.resize(3);
    series.source_bars.resize(5);
    const IndicatorSnapshot daily;
    MicroSnapshot flow;
    flow.live = true;
    flow.obi = 0.5;  // the book leans up: against a short
    GhostStepSources sources;
    sources.evaluation = &evaluation;
    sources.verdict = &verdict;
    sources.series = &series;
    sources.daily_snapshot = &daily;
    sources.price = 98;
    sources.market_open = false;
    sources.flow = flow;
    sources.today = "2025-06-16";
    sources.now_ms = kBlockedAt;

    const GhostStepInput input = ghost_step_input(sources);
    // The input points at the evaluation's own settings, not at a copy, so the evaluation must
    // outlive the input. The same holds for the verdict.
    EXPECT_EQ(input.settings, &evaluation.settings);
    EXPECT_EQ(input.verdict, &verdict);
    EXPECT_TRUE(input.exits_allowed);  // the book does not keep to market hours
    EXPECT_FALSE(input.permission);
    EXPECT_TRUE(input.committee_closed);
    EXPECT_TRUE(input.band_trail_on);
    EXPECT_TRUE(input.swing_bands_opening);
    EXPECT_TRUE(input.swing_band_flag);
    EXPECT_DOUBLE_EQ(input.four_hour_mid, 97.25);
    EXPECT_DOUBLE_EQ(input.four_hour_slope, -0.4);
    EXPECT_TRUE(input.tape_against);
    EXPECT_EQ(input.trigger_bars.size(), 3u);
    EXPECT_EQ(input.source_bars.size(), 5u);
    EXPECT_DOUBLE_EQ(input.atr, 2);
    EXPECT_EQ(input.today, "2025-06-16");
}

// Zero and negative readings count as missing. With neither ATR the result is 2 percent of the
// price, 2 at a price of 100; at 0.1 that would be 0.002, so the floor of 0.01 applies.
TEST(GhostStepInputs, AtrFallsBackFromTriggerToDailyToTwoPercent) {
    EXPECT_DOUBLE_EQ(blocked_ghost_atr(1.5, 3, 100), 1.5);
    EXPECT_DOUBLE_EQ(blocked_ghost_atr(0, 3, 100), 3);
    EXPECT_DOUBLE_EQ(blocked_ghost_atr(-1, 0, 100), 2);
    EXPECT_DOUBLE_EQ(blocked_ghost_atr(0, 0, 0.1), 0.01);
}

struct FlowCase {
    bool live;
    double obi;
    double cvd;
    bool short_side;
    bool fades;
};

// Book lean and traded volume are judged apart, and either can fade a side. The lean counts from
// 0.35 on, that value included, and needs a live book; the cvd rows fade with live set to false.
// Each row sets one of the two and leaves the other at 0, so a result has a single cause.
TEST(GhostStepInputs, OrderFlowFadesOnlyAgainstTheSide) {
    const FlowCase cases[] = {
        {true, -0.35, 0, false, true},   // a live book leaning 0.35 down fades a long
        {true, -0.34, 0, false, false},
        {false, -0.9, 0, false, false},  // a stale book says nothing
        {false, 0, -10, false, true},    // selling volume fades a long, live or not
        {true, 0.35, 0, true, true},     // a book leaning up fades a short
        {true, -0.9, 0, true, false},
        {false, 0, 10, true, true},      // buying volume fades a short
        {false, 0, -10, true, false},
    };
    for (const FlowCase& c : cases) {
        MicroSnapshot flow;
        flow.live = c.live;
        flow.obi = c.obi;
        flow.cvd = c.cvd;
        EXPECT_EQ(flow_fades_side(flow, c.short_side), c.fades)
            << "live " << c.live << " obi " << c.obi << " cvd " << c.cvd << " short " << c.short_side;
    }
}

}  // namespace
}  // namespace kestrune
