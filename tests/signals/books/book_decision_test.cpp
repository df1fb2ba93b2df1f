/*
 * Drives evaluate_book_decision with synthetic bars and a scripted committee, then checks the
 * verdict, the tape, the gate counters and the shadow result, which tells what a blocked entry
 * would have done. In most tests a Desk holds the inputs and builds a new context for each run,
 * while its memory, counters, clock and recorded tapes carry over from one run to the next. The
 * number of recorded tapes shows how often the committee was heard, and it also picks the next
 * scripted reply. Changes to a desk therefore have to come before the run they are meant for, and
 * tapes are cleared to start the script again.
 */
#include "signals/books/book_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "signals/bar_shapes.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::bar_at;
using testing::daily_closes;
using testing::eastern_ms;
using testing::flat_bars;

// The window follows the size and not the action, so a test can script an entry action with size
// 0. Permission starts out true; a test that needs a refusal clears it on the returned verdict.
CommitteeVerdict scripted(EntryAction action, double size, const char* gate, double score = 70) {
    CommitteeVerdict v;
    v.action = action;
    v.window = size > 0 ? "FIRE" : "ARMED";
    v.size_mult = size;
    v.gate = gate;
    v.score = score;
    v.permission = true;
    v.reasons = {"committee " + std::string(entry_action_text(action))};
    return v;
}

// Flat closes at `level`, the last one at `last`: with a volatility class
// on the tape the Turtle breakout bids 0.75 on it.
std::vector<Bar> breakout_bars(int count, double level, double last) {
    // The count must be at least 1, because back() on an empty vector is undefined.
    std::vector<double> closes(count, level);
    closes.back() = last;
    return daily_closes(closes);
}

BarSeries swing_series(std::vector<Bar> bars) {
    BarSeries s;
    // The label reads the size before the bars are moved away on the next line; the other way
    // round it would no longer give the real count. The day flag keeps its default, which makes
    // this a swing series.
    s.label = "15m trigger (" + std::to_string(bars.size()) + " bars)";
    s.bars = std::move(bars);
    return s;
}

// A day of bars ending in an opening-range breakout at 10:30 Eastern.
BarSeries day_series(int before, bool short_side) {
    BarSeries s;
    // The result holds `before` + 4 bars: the flat ones from the previous session, three from the
    // opening and the breakout. A caller that needs an exact total subtracts 4 first.
    s.bars = flat_bars(eastern_ms(2025, 3, 11, 9, 30), before, 101);
    for (int i = 0; i < 3; ++i) s.bars.push_back(bar_at(eastern_ms(2025, 3, 12, 9, 30 + 10 * i), 100 + i, 1));
    // The opening bars sit at 100, 101 and 102, so 104 breaks out above them and 98 breaks out
    // below.
    s.bars.push_back(bar_at(eastern_ms(2025, 3, 12, 10, 30), short_side ? 98 : 104, 0.1));
    s.day = true;
    s.label = "5m day tape (" + std::to_string(s.bars.size()) + " bars)";
    return s;
}

// A desk around one symbol: its series, memory and counters, a scripted
// committee that answers from a list (the last reply repeats) and records
// every tape and settings record it was shown.
struct Desk {
    SettingsRecord settings;
    // 100 bars clear the swing minimum of 80 but not the day minimum of 120, so a day evaluation
    // needs another series. This member is declared before the constructor body runs, which reads
    // its last bar.
    BarSeries trigger = swing_series(breakout_bars(100, 100, 105));
    // Empty by default, so the hybrid fast read stays out of the way unless a test fills it.
    std::vector<Bar> fast;
    BookMemory memory;
    GateCounts counts;
    testing::FakeClock clock{eastern_ms(2025, 3, 12, 10, 35)};
    std::vector<CommitteeVerdict> replies{scripted(EntryAction::buy, 1, "fired")};
    // One entry for each committee call, in call order: index 0 is the first read, and later ones
    // are fast reads or shadow re-runs.
    std::vector<BookTape> tapes;
    std::vector<double> entry_s_short_seen;
    LiveRangeFunction live_range;
    std::string market_state = "open";
    bool shadow_wanted = false;
    bool holding = false;
    // 0 makes the evaluation take the time from the fake clock instead, which stands at 10:35.
    std::int64_t clock_timestamp = 0;

    Desk() {
        // The squeeze bids as strongly as the Turtle on these bars and would
        // lead first; the tests follow the Turtle.
        settings.enable_squeeze = false;
        // Turtle needs a volatility class; keep it for the trigger's last bar.
        memory.regime_label.current = "VOL_EXPANSION";
        // The class is taken anew only when the last bar's time differs from this one, so matching
        // times keep VOL_EXPANSION in place. A test that swaps in a series with another last bar
        // time has to set this again.
        memory.regime_bar_ms = trigger.bars.back().t_ms;
    }

    // Evaluates one book on the desk's present state. The context is new each time but points at
    // the desk's own memory, counters and clock, so a second call sees what the first one left
    // behind. The quote is fixed around 105 whatever the series holds, while the price follows the
    // last close.
    BookEvaluation run(BookKind book) {
        BookDecisionContext c;
        c.book = book;
        c.settings = &settings;
        c.symbol = "KSTR";
        c.quote.bid = 104.9;
        c.quote.ask = 105.1;
        // The guard keeps back() from being called on an empty series.
        c.price = trigger.bars.empty() ? 0 : trigger.bars.back().close;
        c.trigger = &trigger;
        c.fast_bars = &fast;
        c.short_side = is_short_book(book);
        c.holding = holding;
        c.market_state = market_state;
        c.clock.timestamp = clock_timestamp;
        c.shadow_wanted = shadow_wanted;
        c.memory = &memory;
        c.gate_counts = &counts;
        c.live_range = live_range;
        c.time_source = &clock;
        c.committee = [this](const BookTape& tape, const SettingsRecord& s) {
            tapes.push_back(tape);
            entry_s_short_seen.push_back(s.entry_s_short);
            // The tape is pushed first, so the size is at least 1 here. With two replies the calls
            // read index 0, 1, 1 and so on. The list must not be empty: 0 - 1 would wrap around to
            // a huge index.
            const std::size_t i = std::min(tapes.size(), replies.size()) - 1;
            return replies[i];
        };
        return evaluate_book_decision(c);
    }
};

// One point on either side of a minimum; `day` picks the kind of series to build and is also the
// expected day flag of the result.
struct BarCountCase {
    BookKind book;
    bool day;
    int bars;
    bool evaluated;
};

class BarCountLimit : public ::testing::TestWithParam<BarCountCase> {};

TEST_P(BarCountLimit, TooFewTriggerBarsLeaveTheBookUnevaluated) {
    const BarCountCase c = GetParam();
    Desk desk;
    if (c.day) {
        // day_series adds four bars of its own, so the flat part is that much shorter: 120 asked
        // gives 116 + 4.
        desk.trigger = day_series(c.bars - 4, false);
    } else {
        desk.trigger = swing_series(breakout_bars(c.bars, 100, 105));
    }
    // Makes sure the helper built exactly the count under test; an error of one bar would move the
    // case to the other side of the limit.
    ASSERT_EQ(static_cast<int>(desk.trigger.bars.size()), c.bars);
    const BookEvaluation e = desk.run(c.book);
    EXPECT_EQ(e.evaluated, c.evaluated);
    EXPECT_EQ(e.day, c.day);
    EXPECT_EQ(e.trigger_label, desk.trigger.label);
    if (!c.evaluated) {
        // Too few bars end the evaluation before the committee is asked or a gate is counted, yet
        // the day flag and label checked above are filled in all the same.
        EXPECT_TRUE(desk.tapes.empty());
        EXPECT_TRUE(desk.counts.empty());
        EXPECT_EQ(e.verdict.gate, "unevaluated");
    } else {
        EXPECT_FALSE(desk.tapes.empty());
    }
}

// The minimum is inclusive: 119 day bars are refused and 120 accepted, 79 swing bars are refused
// and 80 accepted.
INSTANTIATE_TEST_SUITE_P(Limits, BarCountLimit,
                         ::testing::Values(BarCountCase{BookKind::day_long, true, 119, false},
                                           BarCountCase{BookKind::day_long, true, 120, true},
                                           BarCountCase{BookKind::day_short, true, 119, false},
                                           BarCountCase{BookKind::swing_long, false, 79, false},
                                           BarCountCase{BookKind::swing_long, false, 80, true},
                                           BarCountCase{BookKind::swing_short, false, 80, true}));

// The series' day flag decides, not its label: a day series under another
// label is still held to the day bar count, and a label that reads like a
// day series does not make a swing series one.
TEST(BookDecision, TheSeriesFlagMakesADayEvaluation) {
    Desk desk;
    desk.trigger = day_series(96, false);  // 100 bars: enough for swing, not for day
    desk.trigger.label = "renamed tape";
    const BookEvaluation day = desk.run(BookKind::day_long);
    EXPECT_TRUE(day.day);
    EXPECT_FALSE(day.evaluated);

    // The same 100 bars and the same day_long book, with just the flag cleared: the swing minimum
    // of 80 now applies and the book is evaluated. The kind of book does not decide this either.
    desk.trigger.day = false;
    desk.trigger.label = "5m day tape (100 bars)";
    const BookEvaluation swing = desk.run(BookKind::day_long);
    EXPECT_FALSE(swing.day);
    EXPECT_FALSE(swing.tape.day_book);
    EXPECT_TRUE(swing.evaluated);
}

TEST(BookDecision, NoSeriesAtAllIsUnevaluated) {
    // A context with nothing filled in has to come back unevaluated rather than reach through a
    // pointer that was never set.
    BookDecisionContext c;
    EXPECT_FALSE(evaluate_book_decision(c).evaluated);
}

struct ShortLineCase {
    BookKind book;
    double configured;
    double used;
};

class SwingShortEntryLine : public ::testing::TestWithParam<ShortLineCase> {};

// The tightening is a step and not a plain cap: -0.30 becomes -0.45, yet -0.35 is kept although it
// is looser than -0.45. A line that is already strict, such as -0.50, is left alone.
TEST_P(SwingShortEntryLine, OnlyTheSwingShortBookTightensALooseLine) {
    const ShortLineCase c = GetParam();
    Desk desk;
    desk.settings.entry_s_short = c.configured;
    const BookEvaluation e = desk.run(c.book);
    ASSERT_TRUE(e.evaluated);
    EXPECT_DOUBLE_EQ(e.settings.entry_s_short, c.used);
    ASSERT_FALSE(desk.entry_s_short_seen.empty());
    // The committee must be shown the adjusted line as well; if only the returned settings carried
    // it, the verdict would rest on a different number than the one reported.
    EXPECT_DOUBLE_EQ(desk.entry_s_short_seen.front(), c.used);
}

INSTANTIATE_TEST_SUITE_P(Books, SwingShortEntryLine,
                         ::testing::Values(ShortLineCase{BookKind::swing_short, -0.30, -0.45},
                                           ShortLineCase{BookKind::swing_short, -0.35, -0.35},
                                           ShortLineCase{BookKind::swing_short, -0.50, -0.50},
                                           ShortLineCase{BookKind::swing_long, -0.30, -0.30},
                                           ShortLineCase{BookKind::day_short, -0.30, -0.30}));

TEST(BookDecision, SessionClockSetsTheDaySizeAndMinutesFromOpen) {
    struct Case {
        std::int64_t timestamp;
        BookKind book;
        double factor;
        int minutes_from_open;
    };
    // Seconds since the epoch. The second case multiplies back to milliseconds and expects the
    // same answer, so the evaluation has to tell the two units apart.
    const std::int64_t at_1130 = eastern_ms(2025, 3, 12, 11, 30) / 1000;
    const std::int64_t at_1539 = eastern_ms(2025, 3, 12, 15, 39) / 1000;
    // Minutes count from 09:30: 11:30 gives 120, 15:39 gives 369 and 10:35 gives 65. At 15:39 the
    // day book is cut to 0.6 while the swing book stays at 1.0, so the session factor touches day
    // evaluations alone.
    for (const Case c : {Case{at_1130, BookKind::day_long, 0.3, 120}, Case{at_1130 * 1000, BookKind::day_long, 0.3, 120},
                         Case{at_1539, BookKind::day_short, 0.6, 369}, Case{at_1539, BookKind::swing_long, 1.0, 369},
                         Case{0, BookKind::day_long, 1.0, 65}}) {  // 0: the fake clock's 10:35
        Desk desk;
        // Without a day series the day books would be evaluated as swing and show a factor of 1.0.
        if (is_day_book(c.book)) desk.trigger = day_series(120, c.book == BookKind::day_short);
        desk.clock_timestamp = c.timestamp;
        const BookEvaluation e = desk.run(c.book);
        ASSERT_TRUE(e.evaluated);
        EXPECT_DOUBLE_EQ(e.tape.session_size_factor, c.factor) << c.timestamp;
        EXPECT_EQ(e.tape.minutes_from_open, c.minutes_from_open) << c.timestamp;
    }
}

TEST(BookDecision, RegimeClassIsTakenOncePerTriggerBar) {
    Desk desk;
    // A full snapshot never reads as a strong trend, so a new bar brings a
    // different class, which the dwell of 5 holds back.
    desk.memory.regime_label.current = "STRONG_TREND";
    // A time that matches no bar, so the first run treats the trigger's last bar as new and sights
    // a class on it.
    desk.memory.regime_bar_ms = 1;
    desk.settings.regime_dwell_bars = 5;
    EXPECT_EQ(desk.run(BookKind::swing_long).tape.regime_class, "STRONG_TREND");
    EXPECT_EQ(desk.memory.regime_bar_ms, desk.trigger.bars.back().t_ms);
    // The differing class is only a candidate so far, seen once out of the five bars it needs, and
    // the old label is still the one reported.
    EXPECT_EQ(desk.memory.regime_label.count, 1);
    const std::string candidate = desk.memory.regime_label.candidate;
    EXPECT_FALSE(candidate.empty());

    EXPECT_EQ(desk.run(BookKind::swing_long).tape.regime_class, "STRONG_TREND");
    EXPECT_EQ(desk.memory.regime_label.count, 1);  // the same bar is not a second sighting

    Bar next = desk.trigger.bars.back();
    // A later time alone makes this a new bar; prices are copied so that the candidate class stays
    // the same and its count goes from 1 to 2.
    next.t_ms += 86'400'000;
    desk.trigger.bars.push_back(next);
    desk.run(BookKind::swing_long);
    EXPECT_EQ(desk.memory.regime_label.count, 2);
    EXPECT_EQ(desk.memory.regime_label.candidate, candidate);
}

TEST(BookDecision, LeadPlaybookOwnsTheEntryAndTheGateIsCounted) {
    Desk desk;
    const BookEvaluation e = desk.run(BookKind::swing_long);
    ASSERT_TRUE(e.evaluated);
    EXPECT_EQ(e.verdict.action, EntryAction::buy);
    EXPECT_EQ(e.lead_name, "Turtle 55");
    EXPECT_EQ(e.exit_kind, "donchian_20");
    EXPECT_DOUBLE_EQ(e.lead_ref_price, 105);
    EXPECT_GT(e.lead_stop, 0);
    // The lead's line is appended after the committee's own reasons, so it is found at the back.
    EXPECT_EQ(e.verdict.reasons.back(), "Lead: Turtle 55 (exit donchian_20)");
    EXPECT_EQ(e.verdict.entry_line.rfind("Turtle 55 - ", 0), 0u);
    EXPECT_NE(e.verdict.entry_line.find("  |  LONG ~105.00  |  SL "), std::string::npos);
    EXPECT_EQ(desk.counts, (GateCounts{{"swing_long:fired", 1}}));
    EXPECT_EQ(e.tape.book, BookKind::swing_long);
    EXPECT_EQ(e.tape.strategy, "Mean Reversion");  // no daily trend known
    // Ask 105.1 less bid 104.9 is 0.2, which on a price of 105 is about 0.19 percent.
    EXPECT_NEAR(e.tape.spread_pct, 0.2 / 105 * 100, 1e-9);
    EXPECT_FALSE(e.tape.easy_to_borrow);  // no usable borrow list
}

TEST(BookDecision, EmptyGateIsCountedAsUnknown) {
    Desk desk;
    // Counter keys are the book name, a colon and the gate; an empty gate is replaced by a word so
    // that the key still names something.
    desk.replies = {scripted(EntryAction::pass, 0, "")};
    desk.run(BookKind::swing_long);
    EXPECT_EQ(desk.counts, (GateCounts{{"swing_long:unknown", 1}}));
}

TEST(BookDecision, RegimeGatedLeadAddsBothReasonsAndBothCounters) {
    for (const bool short_side : {false, true}) {
        Desk desk;
        desk.settings.regime_book_gate = true;
        // The last close breaks out on the side the book trades: 95 under the flat 100 for the
        // short book, 105 over it for the long one.
        desk.trigger = swing_series(breakout_bars(100, 100, short_side ? 95 : 105));
        desk.memory.regime_bar_ms = desk.trigger.bars.back().t_ms;
        desk.shadow_wanted = true;
        // Without a daily trend the long book trades "Mean Reversion", which
        // the gate refuses; the short book's "Fade Rally" passes.
        const BookEvaluation e = desk.run(short_side ? BookKind::swing_short : BookKind::swing_long);
        ASSERT_TRUE(e.evaluated);
        if (short_side) {
            EXPECT_EQ(e.tape.strategy, "Fade Rally");
            EXPECT_EQ(e.verdict.action, EntryAction::buy);
            EXPECT_EQ(e.lead_name, "Turtle 55");
            EXPECT_EQ(e.shadow_status, ShadowStatus::not_run);
            continue;
        }
        EXPECT_EQ(e.verdict.action, EntryAction::wait);
        EXPECT_EQ(e.verdict.window, "ARMED");
        EXPECT_EQ(e.verdict.gate, "no_lead_strategy");
        EXPECT_DOUBLE_EQ(e.verdict.size_mult, 0);
        EXPECT_EQ(e.lead_name, "");
        ASSERT_GE(e.verdict.reasons.size(), 2u);
        // Order matters here: the regime reason comes first and the general refusal last, so the
        // final reason matches the verdict's gate.
        EXPECT_EQ(e.verdict.reasons[e.verdict.reasons.size() - 2],
                  "Playbook regime gate: trend class does not match this book");
        EXPECT_EQ(e.verdict.reasons.back(), "No strategy has conviction to own this trade");
        // One run adds to three counters: the committee's own gate, the regime refusal and the
        // final gate. The totals can therefore exceed the number of runs.
        EXPECT_EQ(desk.counts, (GateCounts{{"swing_long:fired", 1},
                                           {"swing_long:regime", 1},
                                           {"swing_long:no_lead_strategy", 1}}));
        // The shadow keeps the committee's sized entry behind the gate.
        EXPECT_EQ(e.shadow_status, ShadowStatus::plan);
        EXPECT_EQ(e.block_code, "playbook_regime_gate");
        EXPECT_EQ(e.block_detail, "Turtle 55 in a Mean Reversion trend class");
        EXPECT_EQ(e.shadow_verdict.action, EntryAction::buy);
        EXPECT_EQ(e.shadow_lead_name, "Turtle 55");
        EXPECT_DOUBLE_EQ(e.shadow_ref_price, 105);
    }
}

TEST(BookDecision, WeakLeadShadowNamesConvictionAndThreshold) {
    Desk desk;
    // Just above the Turtle's bid of 0.75, so the strategy still bids but may not lead.
    desk.settings.lead_conviction_min = 0.8;
    desk.shadow_wanted = true;
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(e.verdict.gate, "no_lead_strategy");
    EXPECT_EQ(e.block_code, "no_lead_strategy");
    EXPECT_EQ(e.block_detail, "Turtle 55 conviction 0.75 < 0.80");
    EXPECT_EQ(e.shadow_status, ShadowStatus::plan);

    desk.replies = {scripted(EntryAction::safe, 0, "fired")};  // an entry without size has no plan behind it
    // The clock has not moved since the first run, yet this is no_plan and not skipped: the
    // once-a-minute limit on shadow re-runs does not hold back a block that comes from the lead.
    EXPECT_EQ(desk.run(BookKind::swing_long).shadow_status, ShadowStatus::no_plan);
}

TEST(BookDecision, BidExactlyAtTheThresholdLeads) {
    Desk desk;
    // The comparison is inclusive: a bid of 0.75 against a minimum of 0.75 leads, and with nothing
    // blocked there is no shadow.
    desk.settings.lead_conviction_min = 0.75;
    desk.shadow_wanted = true;
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(e.lead_name, "Turtle 55");
    EXPECT_EQ(e.verdict.action, EntryAction::buy);
    EXPECT_EQ(e.shadow_status, ShadowStatus::not_run);
}

// The first four fields set up the run; `status` and `code` are what it should report, with an
// empty code when no shadow is opened.
struct GateShadowCase {
    const char* gate;
    bool shadow_wanted;
    const char* market_state;
    bool holding;
    ShadowStatus status;
    const char* code;
};

class GateShadow : public ::testing::TestWithParam<GateShadowCase> {};

// The committee blocks; the waived re-run enters and a lead bids, so a
// tracked block has a plan behind it.
TEST_P(GateShadow, BlockingGatesOpenAShadowWithTheirCode) {
    const GateShadowCase c = GetParam();
    Desk desk;
    desk.shadow_wanted = c.shadow_wanted;
    desk.market_state = c.market_state;
    desk.holding = c.holding;
    desk.memory.regime_bar_ms = desk.trigger.bars.back().t_ms;
    CommitteeVerdict blocked = scripted(EntryAction::pass, 0, c.gate);
    blocked.reasons = {"VETO: spread too wide", "Knife shield — armed", "other"};
    // The first reply is the block, the second answers the waived re-run. Where no shadow opens,
    // the second is never asked for.
    desk.replies = {blocked, scripted(EntryAction::buy, 1, "fired")};
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(e.shadow_status, c.status);
    EXPECT_EQ(e.block_code, c.code);
    if (c.status == ShadowStatus::not_run) {
        EXPECT_EQ(desk.tapes.size(), 1u);  // no re-evaluation
        return;
    }
    ASSERT_EQ(desk.tapes.size(), 2u);
    EXPECT_EQ(desk.tapes[1].gate_bypass, kGateBypassAll);
    EXPECT_EQ(e.shadow_verdict.action, EntryAction::buy);
    EXPECT_EQ(e.shadow_lead_name, "Turtle 55");
    EXPECT_DOUBLE_EQ(e.shadow_ref_price, 105);
    // Only the start is compared, so more text may follow; the two blocking reasons are joined by
    // a semicolon in their original order.
    EXPECT_EQ(e.block_detail.rfind("VETO: spread too wide; Knife shield — armed", 0), 0u);
}

// The permission gates are reported under other codes, while the spread, knife and flow gates keep
// their names. veto_session and below_entry open no shadow at all. The last three rows repeat
// veto_spread with one condition changed each: shadow not wanted, market not open, position
// already held.
INSTANTIATE_TEST_SUITE_P(
    Gates, GateShadow,
    ::testing::Values(GateShadowCase{"veto_session", true, "open", false, ShadowStatus::not_run, ""},
                      GateShadowCase{"veto_spread", true, "open", false, ShadowStatus::plan, "veto_spread"},
                      GateShadowCase{"knife_shield", true, "open", false, ShadowStatus::plan, "knife_shield"},
                      GateShadowCase{"toxic_flow", true, "open", false, ShadowStatus::plan, "toxic_flow"},
                      GateShadowCase{"no_permission_systemic", true, "open", false, ShadowStatus::plan, "perm_systemic_risk"},
                      GateShadowCase{"no_permission_trend", true, "open", false, ShadowStatus::plan, "perm_closed"},
                      GateShadowCase{"below_entry", true, "open", false, ShadowStatus::not_run, ""},
                      GateShadowCase{"veto_spread", false, "open", false, ShadowStatus::not_run, ""},
                      GateShadowCase{"veto_spread", true, "premarket", false, ShadowStatus::not_run, ""},
                      GateShadowCase{"veto_spread", true, "open", true, ShadowStatus::not_run, ""}));

TEST(BookDecision, PermissionCodeOfTheRerunNamesTheLabels) {
    Desk desk;
    desk.shadow_wanted = true;
    CommitteeVerdict blocked = scripted(EntryAction::pass, 0, "no_permission_trend");
    // Holds none of the blocking phrases, so the detail consists of the re-run's labels and
    // nothing else.
    blocked.reasons = {"no reason to quote"};
    CommitteeVerdict rerun = scripted(EntryAction::wait, 0, "fired");
    rerun.trend_label = "DOWN";
    rerun.volatility_label = "CALM";
    rerun.momentum_label = "FADE";
    rerun.macro_label = "RISK OFF";
    desk.replies = {blocked, rerun};
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(e.shadow_status, ShadowStatus::no_plan);  // the re-run does not enter
    // Code and detail are filled in even though there is no plan; a missing plan must not hide
    // what blocked the entry.
    EXPECT_EQ(e.block_code, "perm_closed");
    EXPECT_EQ(e.block_detail, "trend DOWN, vol CALM, mom FADE, macro RISK OFF, setup Mean Reversion");
}

// The shadow re-runs the committee on the decision's own tape, waived and
// then read fast; the evaluation still hands back the tape as first built.
TEST(BookDecision, ShadowRerunsLeaveTheTapeAsBuilt) {
    Desk desk;
    desk.shadow_wanted = true;
    // Fast bars around 200 against trigger bars around 100 make it plain which series a tape or
    // reference price came from.
    desk.fast = breakout_bars(70, 200, 210);
    desk.settings.min_score = 60;
    desk.settings.lead_conviction_min = 0.6;
    desk.settings.hybrid_lead_conviction_add = 0.1;
    const CommitteeVerdict near_entry = scripted(EntryAction::wait, 0, "veto_spread", 58);
    // Four reads in order: the slow one, the fast one that finds no trigger, the waived slow one,
    // and the waived fast one that enters. A score of 58 is near enough to the minimum of 60 for a
    // fast read to be tried both times.
    desk.replies = {near_entry, scripted(EntryAction::wait, 0, "no_trigger", 10), near_entry,
                    scripted(EntryAction::buy, 1, "fired", 70)};
    const BookEvaluation e = desk.run(BookKind::swing_long);
    ASSERT_EQ(desk.tapes.size(), 4u);
    EXPECT_EQ(desk.tapes[2].gate_bypass, kGateBypassAll);
    EXPECT_EQ(desk.tapes[3].gate_bypass, kGateBypassAll);
    EXPECT_DOUBLE_EQ(desk.tapes[3].trigger.bb_mid, desk.tapes[0].fast.bb_mid);
    EXPECT_EQ(e.shadow_status, ShadowStatus::plan);
    EXPECT_DOUBLE_EQ(e.shadow_ref_price, 210);  // the lead read the fast bars

    EXPECT_EQ(e.tape.gate_bypass, desk.tapes[0].gate_bypass);
    EXPECT_DOUBLE_EQ(e.tape.trigger.bb_mid, desk.tapes[0].trigger.bb_mid);
    EXPECT_DOUBLE_EQ(e.tape.fast.bb_mid, desk.tapes[0].fast.bb_mid);
    // Keeps the checks above meaningful: if the two middles were equal, a tape left with the fast
    // snapshot as its trigger would pass unnoticed.
    EXPECT_NE(e.tape.trigger.bb_mid, e.tape.fast.bb_mid);
}

TEST(BookDecision, ShadowReevaluatesAtMostOnceAMinute) {
    Desk desk;
    desk.shadow_wanted = true;
    desk.replies = {scripted(EntryAction::pass, 0, "veto_spread"), scripted(EntryAction::wait, 0, "fired")};
    EXPECT_EQ(desk.run(BookKind::swing_long).shadow_status, ShadowStatus::no_plan);
    // The time is stamped even though the re-run found no plan, so a fruitless try also starts the
    // minute.
    EXPECT_EQ(desk.memory.shadow_ms, desk.clock.now_ms());

    // Clearing the tapes also starts the replies over, so the next run meets the veto_spread block
    // again.
    desk.tapes.clear();
    desk.clock.advance(59'999);
    const BookEvaluation skipped = desk.run(BookKind::swing_long);
    EXPECT_EQ(skipped.shadow_status, ShadowStatus::skipped);
    EXPECT_EQ(skipped.block_code, "");
    EXPECT_EQ(desk.tapes.size(), 1u);

    desk.tapes.clear();
    // 59,999 + 1 = 60,000 ms since the last re-run: exactly one minute is enough.
    desk.clock.advance(1);
    EXPECT_EQ(desk.run(BookKind::swing_long).shadow_status, ShadowStatus::no_plan);
    EXPECT_EQ(desk.tapes.size(), 2u);

    // A wall clock set back does not hold the shadow off until it catches up.
    desk.tapes.clear();
    // Now lies before the stored time, so the elapsed time is negative; a bare test for less than
    // 60,000 would skip the shadow for an hour.
    desk.clock.advance(-3'600'000);
    EXPECT_EQ(desk.run(BookKind::swing_long).shadow_status, ShadowStatus::no_plan);
}

TEST(BookDecision, HybridEntryLeadsOnTheFastBarsWithTheRaisedThreshold) {
    Desk desk;
    desk.fast = breakout_bars(70, 200, 210);
    desk.settings.min_score = 60;
    // The hybrid lead needs 0.6 + 0.1 = 0.7, which the Turtle's 0.75 clears.
    desk.settings.lead_conviction_min = 0.6;
    desk.settings.hybrid_lead_conviction_add = 0.1;
    CommitteeVerdict slow = scripted(EntryAction::wait, 0, "no_trigger", 58);
    desk.replies = {slow, scripted(EntryAction::buy, 1, "fired", 70)};
    BookEvaluation e = desk.run(BookKind::swing_long);
    ASSERT_EQ(desk.tapes.size(), 2u);
    // The fast committee saw the fast snapshot as its trigger.
    EXPECT_DOUBLE_EQ(desk.tapes[1].trigger.bb_mid, desk.tapes[0].fast.bb_mid);
    EXPECT_EQ(e.verdict.action, EntryAction::buy);
    EXPECT_EQ(e.verdict.reasons.front(), "Hybrid: slow permission + fast trigger (score+8)");
    EXPECT_EQ(e.lead_name, "Turtle 55");
    EXPECT_DOUBLE_EQ(e.lead_ref_price, 210);
    // The fast verdict's gate is counted in place of the slow one, so no_trigger does not appear,
    // and the hybrid entry gets a counter of its own.
    EXPECT_EQ(desk.counts, (GateCounts{{"swing_long:fired", 1}, {"swing_long:hybrid_fast_entry", 1}}));
    // The evaluation keeps the slow tape.
    EXPECT_DOUBLE_EQ(e.tape.trigger.bb_mid, desk.tapes[0].trigger.bb_mid);

    // 0.6 + 0.2 = 0.8 is above the Turtle's 0.75: the hybrid lead is refused.
    desk.tapes.clear();
    desk.counts.clear();
    desk.settings.hybrid_lead_conviction_add = 0.2;
    e = desk.run(BookKind::swing_long);
    EXPECT_EQ(e.verdict.gate, "no_lead_strategy");
    // operator[] adds a zero for a missing key, so an absent counter shows up as a failed
    // comparison.
    EXPECT_EQ(desk.counts["swing_long:no_lead_strategy"], 1);
}

TEST(BookDecision, FewFastBarsSkipTheHybrid) {
    Desk desk;
    // 19 bars are too few for a valid fast snapshot. The second reply would have entered, so a
    // fast read made by mistake would change the verdict.
    desk.fast = breakout_bars(19, 200, 210);
    desk.replies = {scripted(EntryAction::wait, 0, "no_trigger", 58), scripted(EntryAction::buy, 1, "fired", 90)};
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(desk.tapes.size(), 1u);
    EXPECT_EQ(e.verdict.action, EntryAction::wait);
    EXPECT_FALSE(e.tape.fast.valid);
}

struct UnupgradableCase {
    const char* what;
    EntryAction action;
    bool permission;
    double score;
    bool hybrid_on;
};

class UnupgradableSlowVerdict : public ::testing::TestWithParam<UnupgradableCase> {};

// A slow verdict no fast verdict could replace is kept without hearing the
// committee on the fast bars, even when that read would have entered.
TEST_P(UnupgradableSlowVerdict, KeepsTheSlowVerdictWithoutAFastRead) {
    const UnupgradableCase c = GetParam();
    Desk desk;
    // Enough fast bars for a hybrid read, so what stops it is the condition each case names.
    desk.fast = breakout_bars(70, 200, 210);
    desk.settings.min_score = 60;
    desk.settings.enable_hybrid_entry = c.hybrid_on;
    CommitteeVerdict slow = scripted(c.action, c.action == EntryAction::buy ? 1 : 0, "slow", c.score);
    slow.permission = c.permission;
    desk.replies = {slow, scripted(EntryAction::buy, 1, "fired", 90)};
    const BookEvaluation e = desk.run(BookKind::swing_long);
    EXPECT_EQ(desk.tapes.size(), 1u) << c.what;
    EXPECT_EQ(e.verdict.gate, "slow") << c.what;
    EXPECT_EQ(desk.counts.count("swing_long:hybrid_fast_entry"), 0u) << c.what;
}

// Every ordered comparison with NaN is false, so a score check worded as "too low, then stop"
// would let the NaN row through. The last row scores 58 with permission and would get its fast
// read if the switch were on.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnupgradableSlowVerdict,
    ::testing::Values(UnupgradableCase{"already an entry", EntryAction::buy, true, 70, true},
                      UnupgradableCase{"no permission", EntryAction::wait, false, 58, true},
                      UnupgradableCase{"score too far below the line", EntryAction::wait, true, 40, true},
                      UnupgradableCase{"NaN score", EntryAction::wait, true, std::nan(""), true},
                      UnupgradableCase{"hybrid entry off", EntryAction::wait, true, 58, false}));

struct BandNoteCase {
    double committee_size;
    bool against;
    double size;
    const char* reason;
};

class BandSizeNote : public ::testing::TestWithParam<BandNoteCase> {};

TEST_P(BandSizeNote, BandsAgainstTheEntryShrinkButNeverRaiseTheSize) {
    const BandNoteCase c = GetParam();
    Desk desk;
    desk.trigger = day_series(120, false);
    desk.settings.enable_fib_scalp = true;
    desk.replies = {scripted(EntryAction::buy, c.committee_size, "fired")};
    desk.live_range = [&](const LiveRangeQuery& q) {
        EXPECT_FALSE(q.short_side);
        // The last close of the long day series, so the live reading is asked about the decision's
        // own price.
        EXPECT_DOUBLE_EQ(q.price, 104);
        LiveRangeReading r;
        r.band.valid = true;
        // The opening band lies below, which counts against this long entry; when it is false the
        // note is left out and the lead's line is the last reason.
        r.band.opening_below = c.against;
        r.band.width_change = 0.2;
        r.check.score = 0.4;
        r.check.text = "flow ok";
        return r;
    };
    const BookEvaluation e = desk.run(BookKind::day_long);
    ASSERT_EQ(e.lead_name, "Opening Range");
    EXPECT_TRUE(e.tape.band_valid);
    EXPECT_DOUBLE_EQ(e.tape.micro_score, 0.4);
    EXPECT_DOUBLE_EQ(e.verdict.size_mult, c.size);
    EXPECT_LE(e.verdict.size_mult, c.committee_size);
    EXPECT_EQ(e.verdict.reasons.back(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BandSizeNote,
    ::testing::Values(
        BandNoteCase{1.0, true, 0.5,
                     "Live bands are walking against this entry — smaller size, the committee still decides"},
        BandNoteCase{0.4, true, 0.25,
                     "Live bands are walking against this entry — smaller size, the committee still decides"},
        BandNoteCase{0.2, true, 0.2,
                     "Live bands are walking against this entry — smaller size, the committee still decides"},
        BandNoteCase{1.0, false, 1.0, "Lead: Opening Range (exit lose_or_level)"}));

TEST(BookDecision, VetoedMicroCheckZeroesTheScoreAndKeepsTheTiltOff) {
    Desk desk;
    desk.trigger = day_series(120, true);
    desk.settings.enable_fib_scalp = true;
    desk.live_range = [](const LiveRangeQuery&) {
        LiveRangeReading r;
        r.fib_pull_strength = 0.15;
        r.check.veto = true;
        // A good score on purpose: the veto has to override it, or the tape would carry 0.7 next
        // to a refusal.
        r.check.score = 0.7;
        r.check.text = "wide spread";
        return r;
    };
    BookEvaluation e = desk.run(BookKind::day_short);
    EXPECT_DOUBLE_EQ(e.tape.micro_score, 0);
    EXPECT_TRUE(e.tape.micro_veto);
    EXPECT_DOUBLE_EQ(e.tape.fib_tilt, 0);

    desk.live_range = [](const LiveRangeQuery&) {
        LiveRangeReading r;
        r.fib_pull_strength = 0.15;
        r.check.score = 0.5;
        return r;
    };
    e = desk.run(BookKind::day_short);
    // The pull strength is given as a positive number and takes its sign from the side: 0.15 on a
    // short book becomes -0.15.
    EXPECT_DOUBLE_EQ(e.tape.fib_tilt, -0.15);
    EXPECT_DOUBLE_EQ(e.tape.micro_score, 0.5);
}

TEST(BookDecision, OutsideTheSessionThePreMarketReferencePriceDecides) {
    Desk desk;
    desk.market_state = "premarket";
    // Built by hand because Desk::run does not set a reference price. Memory, counters and the
    // time source are left unset, and the evaluation has to cope without them.
    BookDecisionContext c;
    c.settings = &desk.settings;
    c.trigger = &desk.trigger;
    c.price = 105;
    c.quote_reference_price = 99.5;
    c.market_state = "premarket";
    c.committee = [](const BookTape&, const SettingsRecord&) { return CommitteeVerdict{}; };
    EXPECT_DOUBLE_EQ(evaluate_book_decision(c).tape.price, 99.5);
    c.market_state = "open";
    EXPECT_DOUBLE_EQ(evaluate_book_decision(c).tape.price, 105);
    c.market_state = "closed";
    // A reference price of 0 counts as missing, so even outside the session the plain price of 105
    // is used.
    c.quote_reference_price = 0;
    EXPECT_DOUBLE_EQ(evaluate_book_decision(c).tape.price, 105);
}

TEST(BookDecision, DeskStateReachesTheTape) {
    Desk desk;
    const std::unordered_set<std::string> borrow{"KSTR"};
    BookDecisionContext c;
    c.settings = &desk.settings;
    c.trigger = &desk.trigger;
    // The borrow list holds KSTR, so the symbol has to be trimmed and put in upper case before the
    // lookup.
    c.symbol = " kstr ";
    // (100,000 - 90,000) / 100,000 gives the drawdown of 10 percent expected below.
    c.equity = 90'000;
    c.equity_peak = 100'000;
    c.easy_to_borrow = &borrow;
    c.sector = "XLK";
    c.regime.regime_name = "BULL_QUIET";
    c.clock.date = "2025-03-12";
    c.clock.timestamp = eastern_ms(2025, 3, 12, 10, 35) / 1000;
    std::string asked_date;
    int asked_minute = 0;
    c.events.any = true;
    // Records what the calendar is asked, to show that it gets the clock's date and the Eastern
    // minute of the day: 10 * 60 + 35 = 635.
    c.events.in_blackout = [&](const std::string&, const std::string& date, int minute) {
        asked_date = date;
        asked_minute = minute;
        return false;
    };
    c.events.within_3_days = [](const std::string&, const std::string&) { return true; };
    c.committee = [](const BookTape&, const SettingsRecord&) { return CommitteeVerdict{}; };
    const BookEvaluation e = evaluate_book_decision(c);
    EXPECT_DOUBLE_EQ(e.tape.drawdown_pct, 10);
    EXPECT_TRUE(e.tape.easy_to_borrow);
    EXPECT_EQ(e.tape.sector, "XLK");
    EXPECT_EQ(e.tape.regime.regime_name, "BULL_QUIET");
    EXPECT_EQ(asked_date, "2025-03-12");
    EXPECT_EQ(asked_minute, 10 * 60 + 35);
    EXPECT_FALSE(e.tape.event_blackout);
    EXPECT_TRUE(e.tape.event_near);

    c.events.any = false;  // an empty calendar is not asked
    EXPECT_FALSE(evaluate_book_decision(c).tape.event_near);
    c.equity = 120'000;  // above the peak: no negative drawdown
    EXPECT_DOUBLE_EQ(evaluate_book_decision(c).tape.drawdown_pct, 0);
}

TEST(BookDecision, DamagedBarsNeverCrash) {
    Desk desk;
    for (Bar& b : desk.trigger.bars) {
        b.close = std::numeric_limits<double>::quiet_NaN();
        b.t_ms = -5;
    }
    desk.trigger.bars[3].high = std::numeric_limits<double>::infinity();
    // Copied after the damage, so the fast series carries the same broken values as the trigger.
    desk.fast = desk.trigger.bars;
    // The largest possible value: turning it from seconds into milliseconds by a plain
    // multiplication would overflow, which is undefined for signed integers. The smallest value
    // below tries the other end.
    desk.clock_timestamp = std::numeric_limits<std::int64_t>::max();
    desk.shadow_wanted = true;
    // The block and the entering re-run take the damaged bars through the shadow path as well.
    // Only completion is asserted, since no particular verdict is expected from such data.
    desk.replies = {scripted(EntryAction::pass, 0, "veto_spread"), scripted(EntryAction::buy, 1, "fired")};
    EXPECT_TRUE(desk.run(BookKind::swing_short).evaluated);
    desk.clock_timestamp = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(desk.run(BookKind::swing_long).evaluated);
}

}  // namespace
}  // namespace kestrune
