// One decision cycle replayed on a ghost. The two exit decisions are
// scripted so that each case shows what the replay does with a decision; a
// few cases at the end run the desk's real rules.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/blocked_ghost.h"

namespace kestrune {
namespace {

// 15:06:40 UTC, early enough that the hour added by cycle() stays on the same date.
constexpr std::int64_t kOpenMs = 1'750'000'000'000;  // 2025-06-15
constexpr std::int64_t kMinute = 60'000;

// What the scripted exit rules answer and what they were asked.
struct Script {
    std::int32_t decide_shares = 0;
    std::string decide_reason;
    bool decide_scale = false;
    double decide_stop = -1;  // -1 keeps the row's stop
    double decide_peak = -1;  // -1 keeps the row's peak
    bool decide_break_even = false;
    std::int32_t manage_shares = 0;
    std::string manage_reason;
    bool manage_scale = false;

    // From here on the scripted rules write and the tests read. The counters show whether a rule
    // was asked at all; the copies hold the arguments of its latest call.
    int decide_calls = 0;
    int manage_calls = 0;
    ExitContext context;
    WaveTape tape;
    StagedExitContext staged;
    SnapshotSlot slot;
    // Kept as a pointer so that a test can tell which settings record was used, even when two
    // records hold equal values. The record must still be alive when it is compared.
    const SettingsRecord* decide_settings = nullptr;
};
// The scripted rules are plain functions with nowhere to keep state, so answers and recordings
// live in this global. It must be reset between tests, which GhostStep::SetUp does.
Script script;

// Records the question and gives the scripted answer. Stop and peak are handed back as the row has
// them unless a test scripts a value, so any other stop movement in a test comes from step itself.
// The prices and snapshots are ignored: this rule never sells because of a price.
ExitDecision scripted_decide(const SymbolState& row, double, double, const IndicatorSnapshot&,
                             const IndicatorSnapshot&, const SettingsRecord& settings, const ExitContext& context) {
    ++script.decide_calls;
    script.context = context;
    script.decide_settings = &settings;
    ExitDecision decision;
    decision.shares = script.decide_shares;
    decision.reason = script.decide_reason;
    decision.scale = script.decide_scale;
    decision.new_stop = script.decide_stop < 0 ? row.stop_price : script.decide_stop;
    decision.new_peak = script.decide_peak < 0 ? row.peak_price : script.decide_peak;
    decision.break_even = script.decide_break_even;
    return decision;
}

// Stands in for the staged exits. The row comes in by non-const reference, but this version leaves
// it alone, so a test that needs an armed row must set its flags itself. The tests that script an
// answer here turn on enable_staged_wave_exit or enable_tp1_ratchet_trim first.
ExitDecision scripted_manage(SymbolState& row, const WaveTape& tape, const SnapshotSlot& slot, const SettingsRecord&,
                             const StagedExitContext& context) {
    ++script.manage_calls;
    script.tape = tape;
    script.staged = context;
    script.slot = slot;
    ExitDecision decision;
    decision.shares = script.manage_shares;
    decision.reason = script.manage_reason;
    decision.scale = script.manage_scale;
    decision.new_stop = row.stop_price;
    decision.new_peak = row.peak_price;
    return decision;
}

const GhostExitRules kScripted{&scripted_decide, &scripted_manage};

// Starts from the default settings, then removes trading costs and turns off the optional exits,
// so that a test sees one mechanism at a time and its prices come out round. The change runs last
// and can therefore turn any of them on again; null means no change. Since it is a plain function
// pointer, only lambdas without captures fit. Keep the returned pointer for the whole test,
// because the step input refers to the record without owning it.
std::shared_ptr<const SettingsRecord> settings_with(void (*change)(SettingsRecord&)) {
    SettingsRecord settings = make_default_settings();
    settings.slippage_bps = 0;
    settings.commission_per_share = 0;
    settings.enable_staged_wave_exit = false;
    settings.enable_tp1_ratchet_trim = false;
    settings.exit_hold_bracket = false;
    settings.allow_day_to_swing_promotion = false;
    if (change != nullptr) change(settings);
    return std::make_shared<const SettingsRecord>(settings);
}

struct GhostShape {
    bool is_short = false;
    bool day = false;
    std::string exit_rule = "atr_trail";
    std::string strategy = "Buy The Dip Uptrend";
    double anchor_px = 0;
};

// Entry 100, one R = 2, target 6 away, 100 shares, opened at kOpenMs.
BlockedGhost open_ghost(const GhostShape& shape, const std::shared_ptr<const SettingsRecord>& settings) {
    BlockedGhostSeed seed;
    seed.symbol = "MSFT";
    seed.book = shape.day ? (shape.is_short ? BookKind::day_short : BookKind::day_long)
                          : (shape.is_short ? BookKind::swing_short : BookKind::swing_long);
    seed.is_short = shape.is_short;
    seed.day_entry = shape.day;
    seed.layer = "committee";
    seed.block_code = "veto_spread";
    seed.strategy = shape.strategy;
    seed.exit_rule = shape.exit_rule;
    seed.entry_price = 100;
    // Puts the stop at 98 for a long and 102 for a short, and the target at 106 or 94.
    seed.stop_dist = 2;
    seed.target_dist = 6;
    seed.anchor_px = shape.anchor_px;
    seed.atr = 2;
    seed.qty = 100;
    seed.ts_ms = kOpenMs;
    seed.verdict.permission = true;
    seed.settings = settings;
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed);
    // The numbers in the cases below rest on one R being 2, so a change in how the seed is turned
    // into a ghost shows here first.
    EXPECT_DOUBLE_EQ(ghost.initial_risk, 2);
    return ghost;
}

// A cycle an hour after the entry, exits allowed, permission held.
GhostStepInput cycle(const SettingsRecord& settings, double price) {
    // The input points at the settings passed in, so they must outlive it. An hour after the
    // entry, both the protection of a fresh entry and the 45 minutes of the time scratch are over;
    // tests about those set now_ms themselves. The verdict is not set here either, and the tests
    // that need one add it.
    GhostStepInput input;
    input.price = price;
    input.atr = 2;
    input.settings = &settings;
    input.exits_allowed = true;
    input.permission = true;
    input.now_ms = kOpenMs + 60 * kMinute;
    input.today = "2025-06-15";
    return input;
}

class GhostStep : public ::testing::Test {
protected:
    // Runs before each test and each parameterized case, so no scripted sale or call count carries
    // over. Suites with parameters derive from this fixture to get the same reset.
    void SetUp() override { script = Script{}; }
};

TEST_F(GhostStep, HoldingTheBracketKeepsOnlyTheScaleOuts) {
    const auto settings = settings_with([](SettingsRecord& s) { s.exit_hold_bracket = true; });
    BlockedGhost ghost = open_ghost({}, settings);
    // A full sale that is not marked as a scale-out is dropped and all 100 shares stay. The second
    // decision, 33 shares marked as a scale-out, goes through and leaves 67.
    script.decide_shares = 100;
    script.decide_reason = "trail stop";
    ghost.step(cycle(*settings, 101), kScripted, nullptr);
    EXPECT_EQ(ghost.row.qty, 100);

    script.decide_shares = 33;
    script.decide_reason = "scale 1/3 (target, keep runner)";
    script.decide_scale = true;
    ghost.step(cycle(*settings, 106), kScripted, nullptr);
    EXPECT_EQ(ghost.row.qty, 67);
    EXPECT_TRUE(ghost.row.scaled_out);
}

TEST_F(GhostStep, HoldingTheBracketFiresNoRuleExit) {
    const auto settings = settings_with([](SettingsRecord& s) { s.exit_hold_bracket = true; });
    GhostShape shape;
    shape.day = true;
    shape.exit_rule = "lose_anchor";
    shape.anchor_px = 99.5;
    BlockedGhost ghost = open_ghost(shape, settings);
    // Without the held bracket this row would be sold: AnchorRatchet closes the same shape at
    // 97.9. An hour with no gain and a faded verdict would also meet the conditions of the time
    // scratch, so two exits are held back at once.
    GhostStepInput input = cycle(*settings, 97.5);  // beyond the anchor and its floor
    CommitteeVerdict faded;
    input.verdict = &faded;
    ghost.step(input, kScripted, nullptr);
    EXPECT_EQ(ghost.row.qty, 100);
    EXPECT_FALSE(ghost.closed);
}

TEST_F(GhostStep, ExitsNotAllowedMoveTheStopAndSellNothing) {
    const auto settings = settings_with(nullptr);
    BlockedGhost ghost = open_ghost({}, settings);
    script.decide_shares = 100;
    script.decide_reason = "trail stop";
    // The new stop 99.25 lies above the price 99, and still nothing is sold. Stop and peak are
    // carried over even when selling is not allowed, so the protection is up to date once exits
    // are allowed again.
    script.decide_stop = 99.25;
    script.decide_peak = 103;
    GhostStepInput input = cycle(*settings, 99);
    input.exits_allowed = false;
    EXPECT_FALSE(ghost.step(input, kScripted, nullptr));
    EXPECT_EQ(ghost.row.qty, 100);
    EXPECT_DOUBLE_EQ(ghost.row.stop_price, 99.25);
    EXPECT_DOUBLE_EQ(ghost.row.peak_price, 103);
    EXPECT_FALSE(script.context.market_ok);
}

TEST_F(GhostStep, PromotionSwitchesToTheSwingSettings) {
    const auto day_settings = settings_with([](SettingsRecord& s) { s.allow_day_to_swing_promotion = true; });
    const auto swing_settings = settings_with(nullptr);
    GhostShape shape;
    shape.day = true;
    BlockedGhost ghost = open_ghost(shape, day_settings);
    GhostStepInput input = cycle(*day_settings, 101);
    // Promotion has to come before the exit decision. The rules must already see a swing row with
    // the swing settings; otherwise they would be asked to flatten the position that was just
    // promoted.
    input.in_flatten_window = true;
    input.swing_settings = swing_settings.get();
    ghost.step(input, kScripted, nullptr);
    EXPECT_FALSE(ghost.row.day_entry);
    EXPECT_EQ(ghost.exit_book, "swing_long");
    ASSERT_EQ(ghost.trims.size(), 1u);
    EXPECT_EQ(ghost.trims[0], "promoted to overnight swing");
    EXPECT_EQ(script.decide_settings, swing_settings.get());
    EXPECT_FALSE(script.context.day);
    EXPECT_FALSE(script.context.flatten_now);
}

// Promotion is allowed by the settings but needs permission, so the row stays a day entry. Step
// only passes flatten_now on; the selling is left to the exit rule, and as the script sells
// nothing the row stays open.
TEST_F(GhostStep, ADayEntryWithoutPermissionFlattensInTheWindow) {
    const auto settings = settings_with([](SettingsRecord& s) { s.allow_day_to_swing_promotion = true; });
    GhostShape shape;
    shape.day = true;
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, 101);
    input.in_flatten_window = true;
    input.permission = false;
    ghost.step(input, kScripted, nullptr);
    EXPECT_TRUE(ghost.row.day_entry);
    EXPECT_TRUE(script.context.flatten_now);
    EXPECT_FALSE(ghost.last_permission);
}

struct VetoCase {
    const char* name;
    bool from_manage;
    const char* reason;
    // True when the sale survives the veto, so that the ghost closes; false when the sale is held
    // back and the ghost stays open.
    bool kept;
};

class DayHoldVeto : public GhostStep, public ::testing::WithParamInterface<VetoCase> {};

TEST_P(DayHoldVeto, ProfitExitsWaitWhileTheBandsOpenUnlessOverridden) {
    const VetoCase& c = GetParam();
    const auto settings = settings_with([](SettingsRecord& s) { s.enable_staged_wave_exit = true; });
    GhostShape shape;
    shape.day = true;
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, 106);
    input.micro_bands.valid = true;
    input.micro_bands.opening_above = true;
    input.micro_bands.width_change = 0.1;
    if (c.from_manage) {
        script.manage_shares = 100;
        script.manage_reason = c.reason;
    } else {
        script.decide_shares = 100;
        script.decide_reason = c.reason;
    }
    ghost.step(input, kScripted, nullptr);
    // Checked for each case, so that a sale which goes through does so in spite of an active veto
    // and not because the bands failed to raise one.
    EXPECT_TRUE(script.staged.bands_veto);
    EXPECT_EQ(ghost.closed, c.kept) << c.name;
}

// Each case asks for all 100 shares and leaves the scale mark unset, so the reason's text decides
// the outcome. "staged" and "override" differ only in the suffix "(veto override)", which lets the
// sale through. Rewording a reason in the exit rules can therefore change what the veto holds
// back.
INSTANTIATE_TEST_SUITE_P(
    Reasons, DayHoldVeto,
    ::testing::Values(VetoCase{"target", false, "scale 1/3 (target, keep runner)", false},
                      VetoCase{"wave", false, "wave rolling over", false},
                      VetoCase{"staged", true, "staged wave exit (wide+tight)", false},
                      VetoCase{"override", true, "staged wave exit (wide+tight) (veto override)", true},
                      VetoCase{"trail stop is no profit exit", false, "trail stop", true}),
    [](const auto& info) {
        std::string name;
        // gtest accepts only letters, digits and underscores in a case name, so "trail stop is no
        // profit exit" gets underscores for its spaces. The cast is needed because isalnum is
        // undefined for negative char values.
        for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(GhostStep, SwingWaveExitsWaitForTheFourHourBandsAndSkipTheSnug) {
    const auto settings = settings_with(nullptr);
    BlockedGhost ghost = open_ghost({}, settings);
    GhostStepInput input = cycle(*settings, 105);
    input.swing_bands_opening = true;
    // With the price at 105 and the mid at 103, the snug would move the stop to min(104.9, 103) =
    // 103. The stop staying at 98 shows that a vetoed sale ends the cycle's stop tightening too.
    input.four_hour_mid = 103;
    script.decide_shares = 100;
    script.decide_reason = "wave rolling over";
    ghost.step(input, kScripted, nullptr);
    EXPECT_EQ(ghost.row.qty, 100);
    EXPECT_DOUBLE_EQ(ghost.row.stop_price, 98);  // no snug after the veto

    script.decide_reason = "wave rolling over (veto override)";
    ghost.step(input, kScripted, nullptr);
    EXPECT_TRUE(ghost.closed);
}

TEST_F(GhostStep, TheBandTrailMovesADayStopWhenNothingSells) {
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.day = true;
    BlockedGhost ghost = open_ghost(shape, settings);
    // Set on the row directly, because the scripted rule returns whatever peak the row has. The
    // trail is then 106 - 0.75 x 2 = 104.5.
    ghost.row.peak_price = 106;
    GhostStepInput input = cycle(*settings, 105);
    input.band_trail_on = true;
    input.micro_bands.valid = true;
    input.micro_bands.width_change = -0.1;  // no longer widening: 0.75 ATR from the peak
    ghost.step(input, kScripted, nullptr);
    EXPECT_DOUBLE_EQ(ghost.row.stop_price, 104.5);

    // A peak of 108 would give 106.5 if the bands were still used. Without valid bands the stop
    // stays where the last cycle left it.
    input.micro_bands.valid = false;
    input.price = 108;
    ghost.row.peak_price = 108;
    ghost.step(input, kScripted, nullptr);
    EXPECT_DOUBLE_EQ(ghost.row.stop_price, 104.5);
}

struct SnugCase {
    bool is_short;
    double price;
    double mid;
    // A positive slope means the bands are still widening and leaves the stop alone; zero and
    // negative slopes let the snug work.
    double slope;
    double stop_after;
};

class FourHourSnug : public GhostStep, public ::testing::WithParamInterface<SnugCase> {};

// For a long above the mid the new stop is the lower of price - d and the mid, for a short below
// it the higher of price + d and the mid. At 103.05 the mid is less than 0.1 away, so the stop
// goes to 102.95 and keeps its distance from the price. The result is used only if it is tighter
// than the present stop. Prices such as 103.05 - 0.1 are not exact in binary, hence the tolerance.
TEST_P(FourHourSnug, PullsTheStopToTheMidNeverLooser) {
    const SnugCase& c = GetParam();
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.is_short = c.is_short;
    shape.strategy = c.is_short ? "Sell The Rip Downtrend" : "Buy The Dip Uptrend";
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, c.price);
    input.four_hour_mid = c.mid;
    input.four_hour_slope = c.slope;
    ghost.step(input, kScripted, nullptr);
    EXPECT_NEAR(ghost.row.stop_price, c.stop_after, 1e-9);
}

// d = max(0.01, 0.05 x 2) = 0.1. Entry stops: 98 long, 102 short.
INSTANTIATE_TEST_SUITE_P(
    BothSides, FourHourSnug,
    ::testing::Values(SnugCase{false, 104, 103, 0, 103},        // min(103.9, 103)
                      SnugCase{false, 103.05, 103, -1, 102.95},  // min(102.95, 103)
                      SnugCase{false, 102, 103, 0, 98},          // under the mid: unchanged
                      SnugCase{false, 104, 97, 0, 98},           // never looser
                      SnugCase{false, 104, 103, 0.5, 98},        // bands still widening
                      SnugCase{true, 96, 97, 0, 97},             // max(96.1, 97)
                      SnugCase{true, 96.95, 97, 0, 97.05},       // max(97.05, 97)
                      SnugCase{true, 98, 97, 0, 102},            // above the mid: unchanged
                      SnugCase{true, 96, 103, 0, 102}));         // never looser

struct RatchetCase {
    bool day;
    const char* rule;
    const char* reason;
};

class AnchorRatchet : public GhostStep, public ::testing::WithParamInterface<RatchetCase> {};

// The scripted rules sell nothing, so the sale comes from step itself. The reason depends on the
// rule and on the kind of row: lose_anchor reads "swing anchor ratchet" on a swing and "anchor
// ratchet" on a day entry.
TEST_P(AnchorRatchet, SellsEverythingWithTheRulesName) {
    const RatchetCase& c = GetParam();
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.day = c.day;
    shape.exit_rule = c.rule;
    shape.anchor_px = 99.5;
    BlockedGhost ghost = open_ghost(shape, settings);
    ghost.step(cycle(*settings, 97.9), kScripted, nullptr);  // past the anchor and the basis stop 98
    EXPECT_TRUE(ghost.closed);
    EXPECT_EQ(ghost.exit_reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Rules, AnchorRatchet,
                         ::testing::Values(RatchetCase{false, "lose_anchor", "swing anchor ratchet"},
                                           RatchetCase{true, "lose_anchor", "anchor ratchet"},
                                           RatchetCase{true, "lose_session_vwap", "session VWAP ratchet"},
                                           RatchetCase{true, "lose_or_level", "opening range ratchet"}));

// Thirty five-minute bars, flat at 101, with only the last close set by the test.
std::vector<Bar> bars_closing_at(double last_close) {
    std::vector<Bar> bars;
    for (int i = 0; i < 30; ++i) {
        Bar bar;
        bar.t_ms = kOpenMs + i * 5 * kMinute;
        bar.open = bar.close = 101;
        bar.high = 101.5;
        bar.low = 100.5;
        bar.volume = 1000;
        bars.push_back(bar);
    }
    bars.back().close = last_close;
    // Keeps the high from falling below the close: a close of 106.2 raises it to 106.2, a close of
    // 101 leaves it at 101.5.
    bars.back().high = std::max(last_close, 101.5);
    return bars;
}

// The script asks for 33 shares while the last close, 106.2, is past the target of 106. The
// strategy exit takes over the whole decision: all 100 shares go and the reason is its own, so the
// scale-out does not happen first.
TEST_F(GhostStep, AStrategyExitReplacesAnEarlierDecision) {
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.exit_rule = "prior_swing";  // fires on a close at the target
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, 106.2);
    input.trigger_bars = bars_closing_at(106.2);
    script.decide_shares = 33;
    script.decide_reason = "scale 1/3 (target, keep runner)";
    script.decide_scale = true;
    ghost.step(input, kScripted, nullptr);
    EXPECT_TRUE(ghost.closed);
    EXPECT_EQ(ghost.exit_reason, "strategy exit (prior_swing)");
}

// The last close, 100.2, is under the level of 100.5 both times, so only the time differs. After 2
// minutes the entry is protected, after 6 it is not. The reason is the strategy exit's and not
// "session VWAP ratchet", because the row is a swing.
TEST_F(GhostStep, ALevelRuleWaitsOutTheExitProtection) {
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.exit_rule = "lose_session_vwap";  // a swing row: not the anchor ratchet's
    shape.anchor_px = 100.5;
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, 100.2);
    input.trigger_bars = bars_closing_at(100.2);
    input.now_ms = kOpenMs + 2 * kMinute;  // a fresh entry
    ghost.step(input, kScripted, nullptr);
    EXPECT_FALSE(ghost.closed);
    EXPECT_TRUE(script.context.entry_grace);

    input.now_ms = kOpenMs + 6 * kMinute;
    ghost.step(input, kScripted, nullptr);
    EXPECT_TRUE(ghost.closed);
    EXPECT_EQ(ghost.exit_reason, "strategy exit (lose_session_vwap)");
}

struct ScratchCase {
    std::int64_t minutes;
    double price;
    bool faded;
    bool scratched;
};

class TimeScratch : public GhostStep, public ::testing::WithParamInterface<ScratchCase> {};

// Three things must hold together: at least 45 minutes, a gain below a quarter R and a faded
// verdict. At 100.2 the gain is 0.1 R and the row is scratched; at 100.5 it is exactly 0.25 R and
// the row stays. A loss counts as going nowhere too, as 99.0 after 90 minutes shows.
TEST_P(TimeScratch, ADayEntryGoingNowhereIsScratchedAfter45Minutes) {
    const ScratchCase& c = GetParam();
    const auto settings = settings_with(nullptr);
    GhostShape shape;
    shape.day = true;
    BlockedGhost ghost = open_ghost(shape, settings);
    GhostStepInput input = cycle(*settings, c.price);
    input.now_ms = kOpenMs + c.minutes * kMinute;
    CommitteeVerdict verdict;  // a closed window: faded
    // Makes a verdict that would still buy. Left at its defaults, the verdict counts as faded.
    if (!c.faded) {
        verdict.window = "FIRE";
        verdict.permission = true;
        verdict.action = EntryAction::buy;
        verdict.score = 99;
    }
    input.verdict = &verdict;
    ghost.step(input, kScripted, nullptr);
    EXPECT_EQ(ghost.closed, c.scratched);
    if (c.scratched) {
        EXPECT_EQ(ghost.exit_reason, "time scratch");
    }
}

// One R = 2: a quarter R is 0.5.
INSTANTIATE_TEST_SUITE_P(Minutes, TimeScratch,
                         ::testing::Values(ScratchCase{44, 100.2, true, false}, ScratchCase{45, 100.2, true, true},
                                           ScratchCase{45, 100.5, true, false}, ScratchCase{45, 100.2, false, false},
                                           ScratchCase{90, 99.0, true, true}));

// The peak gain is 106 - 100 = 6, so half of it puts the stop at 103. The first two quiet bars
// only raise the count and leave the stop at 98.
TEST_F(GhostStep, TheLowVolumeRatchetLocksHalfThePeakGainOnTheThirdQuietBar) {
    const auto settings = settings_with(nullptr);
    BlockedGhost ghost = open_ghost({}, settings);
    ghost.row.peak_price = 106;
    GhostStepInput input = cycle(*settings, 105);
    input.trigger_snapshot.rvol = 0.5;
    input.trigger_bars = bars_closing_at(105);
    for (int bar = 1; bar <= 3; ++bar) {
        // The time of the last bar is what makes it a new bar. The loop makes six steps with three
        // different times, and the count ends at 3.
        input.trigger_bars.back().t_ms += 5 * kMinute;
        ghost.step(input, kScripted, nullptr);
        if (bar < 3) {
            EXPECT_DOUBLE_EQ(ghost.row.stop_price, 98) << bar;
        }
        // The same bar seen twice counts once.
        ghost.step(input, kScripted, nullptr);
    }
    EXPECT_EQ(ghost.row.fade_bar_count, 3);
    EXPECT_DOUBLE_EQ(ghost.row.stop_price, 103);

    // A busy bar starts the count again.
    input.trigger_snapshot.rvol = 1.2;
    input.trigger_bars.back().t_ms += 5 * kMinute;
    ghost.step(input, kScripted, nullptr);
    EXPECT_EQ(ghost.row.fade_bar_count, 0);
}

struct RunnerCase {
    bool is_short;
    double peak;
    // Zero stands for a stop that was never set.
    double stop;
    double stop_after;
};

class RunnerTrail : public GhostStep, public ::testing::WithParamInterface<RunnerCase> {};

// A long trails at peak - 3.2 but not under the average of 100, a short at peak + 3.2 but not over
// it. A short with its peak at 99 would get 102.2 and is held to 100. The average thus bounds the
// trail at break-even, and a stop that is already tighter stays.
TEST_P(RunnerTrail, AnArmedSwingRunnerTrailsTighter) {
    const RunnerCase& c = GetParam();
    // t = trail_atr_mult 2 x staged_swing_watch_trail_mult 0.8 = 1.6; A = 2.
    const auto settings = settings_with([](SettingsRecord& s) {
        s.enable_staged_wave_exit = true;
        s.trail_atr_mult = 2;
        s.staged_swing_watch_trail_mult = 0.8;
    });
    GhostShape shape;
    shape.is_short = c.is_short;
    shape.strategy = c.is_short ? "Sell The Rip Downtrend" : "Buy The Dip Uptrend";
    BlockedGhost ghost = open_ghost(shape, settings);
    // Armed by hand, since the scripted manage never arms a row.
    ghost.row.ext_runner_watch = true;
    ghost.row.peak_price = c.peak;
    ghost.row.stop_price = c.stop;
    // One price per side is enough because the scripted rules do not stop out a price beyond its
    // stop, as with 103 against a stop of 104.
    ghost.step(cycle(*settings, c.is_short ? 97 : 103), kScripted, nullptr);
    EXPECT_NEAR(ghost.row.stop_price, c.stop_after, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    BothSides, RunnerTrail,
    ::testing::Values(RunnerCase{false, 106, 98, 102.8},  // 106 - 3.2
                      RunnerCase{false, 102, 98, 100},    // never under the average
                      RunnerCase{false, 106, 104, 104},   // never looser
                      RunnerCase{true, 94, 102, 97.2},    // 94 + 3.2
                      RunnerCase{true, 94, 0, 97.2},      // an unset stop is none to keep
                      RunnerCase{true, 99, 0, 100},       // never over the average
                      RunnerCase{true, 94, 96, 96},       // never looser
                      RunnerCase{true, 101, 102, 102}));  // a peak over the average: no trail

TEST_F(GhostStep, ANonFinitePriceOrAtrMakesNoStep) {
    const auto settings = settings_with(nullptr);
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -5.0}) {
        BlockedGhost ghost = open_ghost({}, settings);
        EXPECT_FALSE(ghost.step(cycle(*settings, bad), kScripted, nullptr));
        // The last price is still the entry price, so a bad tick leaves no trace on the row. The
        // zero call count at the end shows that the input is refused before any exit rule is
        // asked.
        EXPECT_DOUBLE_EQ(ghost.row.last_price, 100);
    }
    for (const double bad : {std::nan(""), -std::numeric_limits<double>::infinity()}) {
        BlockedGhost ghost = open_ghost({}, settings);
        GhostStepInput input = cycle(*settings, 101);
        input.atr = bad;
        EXPECT_FALSE(ghost.step(input, kScripted, nullptr));
        EXPECT_DOUBLE_EQ(ghost.row.last_price, 100);
    }
    EXPECT_EQ(script.decide_calls, 0);
}

TEST_F(GhostStep, NoSettingsNoStepAndAClosedGhostStaysClosed) {
    const auto settings = settings_with(nullptr);
    BlockedGhost ghost = open_ghost({}, settings);
    GhostStepInput input = cycle(*settings, 101);
    input.settings = nullptr;
    EXPECT_FALSE(ghost.step(input, kScripted, nullptr));
    ghost.close(101, "test", kOpenMs, false);
    // Step answers whether the ghost is closed, so it returns true here without doing anything. A
    // price of 90 is far through the stop, yet the exit price stays at 101.
    EXPECT_TRUE(ghost.step(cycle(*settings, 90), kScripted, nullptr));
    EXPECT_EQ(script.decide_calls, 0);
    EXPECT_DOUBLE_EQ(ghost.exit_px, 101);
}

// Checks how the cycle's inputs arrive at the two rules. The input still has permission set, so
// permission_lost has to come from elsewhere in it, the closed committee. The entry is a day old,
// yet entry_grace is true, because a swing is protected again in the first half hour of a new
// session. The tape takes its ATR from the trigger snapshot, 1.5, and not the cycle's 2.
TEST_F(GhostStep, TheFlagsReachTheExitRules) {
    const auto settings = settings_with([](SettingsRecord& s) { s.enable_tp1_ratchet_trim = true; });
    BlockedGhost ghost = open_ghost({}, settings);
    GhostStepInput input = cycle(*settings, 101);
    input.committee_closed = true;
    input.swing_bands_opening = true;
    input.swing_band_flag = true;
    input.tape_against = true;
    input.trigger_snapshot.atr = 1.5;
    input.source_bars = bars_closing_at(101);
    // A swing carried into a new session, in its first half hour.
    input.today = "2025-06-16";
    input.opening_half_hour = true;
    input.now_ms = kOpenMs + 24 * 60 * kMinute;
    ghost.step(input, kScripted, nullptr);
    EXPECT_TRUE(script.context.permission_lost);
    EXPECT_TRUE(script.context.entry_grace);
    EXPECT_TRUE(script.staged.entry_grace);
    EXPECT_TRUE(script.staged.four_hour_veto);
    EXPECT_FALSE(script.staged.bands_veto);
    EXPECT_TRUE(script.tape.swing);
    EXPECT_TRUE(script.tape.four_hour_stretch);
    EXPECT_DOUBLE_EQ(script.tape.atr, 1.5);
    EXPECT_TRUE(script.slot.roll_over);
    EXPECT_EQ(script.slot.bars.size(), 30u);
    EXPECT_EQ(script.manage_calls, 1);
}

// A scale-out must mark the row whichever of the two rules asked for it; the bracket test above
// covers the one from decide. The trim is written as shares, price with two decimals and reason.
TEST_F(GhostStep, AScaleOutFromTheStagedExitsMarksTheRowScaled) {
    const auto settings = settings_with([](SettingsRecord& s) { s.enable_tp1_ratchet_trim = true; });
    BlockedGhost ghost = open_ghost({}, settings);
    script.manage_shares = 33;
    script.manage_reason = "tp1 ratchet trim (wide+tight)";
    script.manage_scale = true;
    ghost.step(cycle(*settings, 107), kScripted, nullptr);
    EXPECT_EQ(ghost.row.qty, 67);
    EXPECT_TRUE(ghost.row.scaled_out);
    ASSERT_EQ(ghost.trims.size(), 1u);
    EXPECT_EQ(ghost.trims[0], "33@107.00 tp1 ratchet trim (wide+tight)");
}

// The desk's own rules.

TEST_F(GhostStep, TheRealRulesStopOutAGhostThroughItsStop) {
    const auto settings = settings_with(nullptr);
    BlockedGhost ghost = open_ghost({}, settings);
    // No rules are passed, so step uses the desk's own. With slippage at 0 the exit price is the
    // cycle's price. The loss is 2.5 on a risk of 2, or 1.25 R, and a blocked trade that would
    // have lost counts as a good block.
    EXPECT_TRUE(ghost.step(cycle(*settings, 97.5)));
    EXPECT_EQ(ghost.exit_reason, "trail stop");
    EXPECT_DOUBLE_EQ(ghost.exit_px, 97.5);
    EXPECT_EQ(ghost.verdict, kGhostGoodBlock);
}

TEST_F(GhostStep, TheRealRulesScaleOutAtTheTarget) {
    // Both values are set here so that the expected shares do not depend on the defaults: 0.33 of
    // 100 sells 33 and leaves 67.
    const auto settings = settings_with([](SettingsRecord& s) {
        s.min_rr = 2;
        s.scale_out_frac = 0.33;
    });
    BlockedGhost ghost = open_ghost({}, settings);
    // The price of 106.5 is past the target of 106. Step returns false because the remaining
    // shares keep the ghost open.
    EXPECT_FALSE(ghost.step(cycle(*settings, 106.5)));
    EXPECT_EQ(ghost.row.qty, 67);
    EXPECT_TRUE(ghost.row.scaled_out);
    EXPECT_GE(ghost.row.stop_price, 100);  // at least break-even after the scale-out
}

}  // namespace
}  // namespace kestrune
