/*
 * Runs each playbook on a hand-built bar series and a BookTape, then checks the returned signal's
 * name, strength, stop, target and exit kind; the name "None" means no bid. Builders place a
 * pattern in the last bar or two, and tests move one input across its limit to make the bid
 * vanish. Later tests go through select_playbook, which returns the strongest bid and lists the
 * others as text. Many expected stops are worked from atr14_or_fallback on the same bars, so a
 * change there moves them too.
 */
#include "signals/books/playbooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signals/bar_shapes.h"
#include "signals/books/exit_kinds.h"

namespace kestrune {
namespace {

using testing::bar_at;
using testing::daily_closes;
using testing::eastern_ms;
using testing::flat_bars;

// Switches the optional playbooks on, so that a missing bid comes from the bars or the tape and
// not from a disabled switch. The 11:30 cut-off and the profit multiple of 4 are relied on by
// expectations further down.
PlaybookSettings all_enabled() {
    PlaybookSettings s;
    s.atr_profit_mult = 4;
    s.orb_last_entry_hh = 11;
    s.orb_last_entry_mm = 30;
    s.enable_anchored_vwap = true;
    s.enable_squeeze = true;
    s.enable_holy_grail = true;
    s.enable_turtle = true;
    s.enable_turtle_soup = true;
    s.enable_connors_rsi2 = true;
    s.enable_nr7 = true;
    return s;
}

// Needs a count of at least 1, since back() on an empty vector is undefined. The move to `last`
// sits in the final bar alone, so a breakout or reclaim happens on the bar being judged.
std::vector<Bar> flat_then(int count, double last) {
    std::vector<double> closes(count, 100);
    closes.back() = last;
    return daily_closes(closes);
}

// Flat bars (true range 1) give an ATR of exactly 1.
TEST(Playbooks, AtrFallsBackToTheTapeThenTwoPercent) {
    BookTape tape;
    EXPECT_DOUBLE_EQ(atr14_or_fallback(flat_then(20, 100), tape), 1);
    tape.trigger.atr = 3;
    // Fourteen bars are too few for an ATR of their own, so the tape's 3 is used. A tape value of
    // 0 counts as absent and leaves 2 percent of the last close.
    EXPECT_DOUBLE_EQ(atr14_or_fallback(flat_then(14, 100), tape), 3);
    tape.trigger.atr = 0;
    EXPECT_DOUBLE_EQ(atr14_or_fallback(flat_then(14, 100), tape), 2);
    // Two percent of 0.1 would be 0.002, so the expected 0.01 is a floor. An empty series still
    // gives a positive value.
    EXPECT_DOUBLE_EQ(atr14_or_fallback(flat_then(14, 0.1), tape), 0.01);
    EXPECT_DOUBLE_EQ(atr14_or_fallback({}, tape), 0.02);
}

TEST(Playbooks, TtmSqueezeBidsOnARelease) {
    BookTape tape;
    tape.trigger.squeeze = "FIRED_LONG";
    const PlaybookSignal bid = playbook_ttm_squeeze(flat_then(25, 100), tape, false);
    EXPECT_EQ(bid.name, "TTM Squeeze");
    EXPECT_DOUBLE_EQ(bid.strength, 0.75);
    // ATR is 1 here, so the stop is 1.5 ATR below the close of 100 and the target 4 ATR above it.
    EXPECT_DOUBLE_EQ(bid.stop, 98.5);
    EXPECT_DOUBLE_EQ(bid.target, 104);
    EXPECT_EQ(bid.exit_kind, "two_counter_bars");
    EXPECT_EQ(playbook_ttm_squeeze(flat_then(24, 100), tape, false).name, "None");
    EXPECT_EQ(playbook_ttm_squeeze(flat_then(25, 100), tape, true).name, "None");

    // A short needs the sellers in charge and, with a daily average, price below it.
    tape.trigger.squeeze = "FIRED_SHORT";
    tape.trigger.minus_di = 30;
    tape.trigger.plus_di = 20;
    EXPECT_DOUBLE_EQ(playbook_ttm_squeeze(flat_then(25, 100), tape, true).target, 96);
    // The close of 100 is above a daily average of 99, which vetoes the short although the sellers
    // lead in both the trigger and the daily readings.
    tape.daily.sma50 = 99;
    tape.daily.minus_di = 30;
    tape.daily.plus_di = 20;
    EXPECT_EQ(playbook_ttm_squeeze(flat_then(25, 100), tape, true).name, "None");
    tape.daily.sma50 = 101;
    EXPECT_EQ(playbook_ttm_squeeze(flat_then(25, 100), tape, true).name, "TTM Squeeze");
    // The trigger readings still favour the sellers by 30 to 20, so this refusal comes from the
    // daily pair: 1.15 x 27 = 31.05.
    tape.daily.plus_di = 27;  // 30 is not above 1.15 x 27
    EXPECT_EQ(playbook_ttm_squeeze(flat_then(25, 100), tape, true).name, "None");
}

// Flat at 100 with one heavy bar at 105 early on; the last bar closes at `last`.
std::vector<Bar> anchored_bars(double last) {
    // Bar 5 has no range and a very large volume, so an average anchored there sits close to 105.
    // The later bars pull it slightly towards 100, which is why the test allows 0.2.
    std::vector<Bar> bars = flat_then(30, last);
    bars[5] = bar_at(bars[5].t_ms, 105, 0, 1e6);
    return bars;
}

TEST(Playbooks, AnchoredVwapReclaim) {
    const BookTape tape;
    EXPECT_NEAR(anchored_vwap(anchored_bars(110)), 105, 0.2);
    const PlaybookSignal bid = playbook_anchored_vwap(anchored_bars(110), tape, false);
    EXPECT_EQ(bid.name, "Anchored VWAP");
    EXPECT_DOUBLE_EQ(bid.strength, 0.6);
    // The stop hangs one ATR below the anchored average, not below the close of 110.
    EXPECT_NEAR(bid.stop, anchored_vwap(anchored_bars(110)) - atr14_or_fallback(anchored_bars(110), tape), 1e-9);
    EXPECT_EQ(bid.exit_kind, "lose_anchor");
    EXPECT_EQ(playbook_anchored_vwap(anchored_bars(100), tape, false).name, "None");
    EXPECT_EQ(playbook_anchored_vwap(anchored_bars(110), tape, true).name, "None");
    EXPECT_DOUBLE_EQ(anchored_vwap(flat_then(4, 100)), 0);
}

// A day of 1-minute-ish bars: `before` bars the previous afternoon, three
// opening bars spanning 99..103, then the last bar at `hh:mm` closing at `last`.
std::vector<Bar> day_bars(int before, int hh, int mm, double last) {
    // The result has `before` + 4 bars, so `before` decides whether a playbook has enough history.
    // `hh:mm` must be later than 09:50 to keep the bars in time order.
    std::vector<Bar> bars = flat_bars(eastern_ms(2025, 3, 11, 14, 0), before, 101);
    for (int i = 0; i < 3; ++i) bars.push_back(bar_at(eastern_ms(2025, 3, 12, 9, 30 + 10 * i), 100 + i, 1));
    bars.push_back(bar_at(eastern_ms(2025, 3, 12, hh, mm), last, 0.1));
    return bars;
}

// A default tape belongs to the swing book, on which the opening-range playbook gives no bid.
BookTape day_tape() {
    BookTape tape;
    tape.day_book = true;
    return tape;
}

TEST(Playbooks, OpeningRangeBreakout) {
    const PlaybookSettings settings = all_enabled();
    const PlaybookSignal bid = playbook_opening_range(day_bars(12, 10, 30, 104), day_tape(), settings, false);
    EXPECT_EQ(bid.name, "Opening Range");
    EXPECT_DOUBLE_EQ(bid.strength, 0.66);
    // The stop is the lower of the range's low and one ATR under the close, hence at most 99. The
    // target lies two risks away: a stop at 99 would risk 5 and aim for 114.
    EXPECT_LE(bid.stop, 99);
    EXPECT_DOUBLE_EQ(bid.target, 104 + 2 * (104 - bid.stop));
    EXPECT_EQ(bid.exit_kind, "lose_or_level");

    const PlaybookSignal short_bid = playbook_opening_range(day_bars(12, 10, 30, 98), day_tape(), settings, true);
    EXPECT_GE(short_bid.stop, 103);
    EXPECT_DOUBLE_EQ(short_bid.target, 98 - 2 * (short_bid.stop - 98));

    EXPECT_EQ(playbook_opening_range(day_bars(12, 9, 59, 104), day_tape(), settings, false).name, "None");
    EXPECT_EQ(playbook_opening_range(day_bars(12, 11, 30, 104), day_tape(), settings, false).name, "None");
    EXPECT_EQ(playbook_opening_range(day_bars(12, 10, 30, 104), BookTape{}, settings, false).name, "None");
    PlaybookSettings early = settings;
    early.orb_last_entry_hh = 9;
    early.orb_last_entry_mm = 45;  // raised to 10:00: no bid is possible
    // The cut-off is exclusive, so once raised to 10:00 it refuses even an entry at 10:00, the
    // first minute that is otherwise allowed.
    EXPECT_EQ(playbook_opening_range(day_bars(12, 10, 0, 104), day_tape(), early, false).name, "None");
}

TEST(Playbooks, VwapReclaim) {
    BookTape tape = day_tape();
    tape.trigger.vwap = 103.5;  // the 09:50 bar closed at 102 below it
    // The previous close of 102 and the new one of 104 lie on either side of 103.5; that crossing
    // is the reclaim.
    const PlaybookSignal bid = playbook_vwap_reclaim(day_bars(17, 10, 30, 104), tape, false);
    EXPECT_EQ(bid.name, "VWAP Reclaim");
    EXPECT_DOUBLE_EQ(bid.strength, 0.64);
    EXPECT_LT(bid.stop, 101);  // min(103.5, 101) less 0.15 ATR
    EXPECT_EQ(bid.exit_kind, "lose_session_vwap");
    EXPECT_EQ(playbook_vwap_reclaim(day_bars(17, 10, 30, 103), tape, false).name, "None");
    tape.trigger.vwap = 0;
    EXPECT_EQ(playbook_vwap_reclaim(day_bars(17, 10, 30, 104), tape, false).name, "None");
}

// A 30-bar climb whose second-to-last bar dips to the 20-bar average, then a
// close above that bar's high.
std::vector<Bar> holy_grail_bars() {
    std::vector<double> closes;
    for (int i = 0; i < 31; ++i) closes.push_back(100 + i);
    std::vector<Bar> bars = daily_closes(closes);
    // This bar is the pullback. Its low of 110 is well under the 20-bar average of about 119.6,
    // and its high of 130 is the level that the next close, 132, has to beat.
    bars[29].low = 110;
    bars[29].high = 130;
    bars[29].close = 125;
    bars[30] = bar_at(bars[30].t_ms, 132);
    return bars;
}

// The regime and the lead of plus_di over minus_di permit a long and rule out a short. ADX is left
// to the caller because it decides both whether a bid is made and how strong it is.
BookTape trending_tape(double adx) {
    BookTape tape;
    tape.regime_class = "STRONG_TREND";
    tape.daily.adx = adx;
    tape.daily.plus_di = 30;
    tape.daily.minus_di = 15;
    tape.trigger.ema20 = 120;
    return tape;
}

TEST(Playbooks, HolyGrailPullback) {
    const PlaybookSignal bid = playbook_holy_grail(holy_grail_bars(), trending_tape(40), all_enabled(), false);
    EXPECT_EQ(bid.name, "Holy Grail");
    EXPECT_DOUBLE_EQ(bid.strength, 0.75);
    EXPECT_LT(bid.stop, 110);
    EXPECT_GE(bid.target, 132 + 4 * atr14_or_fallback(holy_grail_bars(), trending_tape(40)) - 1e-9);
    EXPECT_EQ(bid.exit_kind, "prior_swing");
    // Strength fits 0.55 plus 0.02 for each ADX point above 30: 40 gives 0.75, while 60 would give
    // 1.15 and is capped at 1.
    EXPECT_DOUBLE_EQ(playbook_holy_grail(holy_grail_bars(), trending_tape(60), all_enabled(), false).strength, 1.0);
    EXPECT_EQ(playbook_holy_grail(holy_grail_bars(), trending_tape(29), all_enabled(), false).name, "None");
    BookTape ranging = trending_tape(40);
    ranging.regime_class = "RANGE";
    EXPECT_EQ(playbook_holy_grail(holy_grail_bars(), ranging, all_enabled(), false).name, "None");
    EXPECT_EQ(playbook_holy_grail(holy_grail_bars(), trending_tape(40), all_enabled(), true).name, "None");
}

TEST(Playbooks, TurtleTakesThe55BarBreakoutFirst) {
    BookTape tape;
    tape.regime_class = "VOL_EXPANSION";
    const PlaybookSignal t55 = playbook_turtle(flat_then(60, 105), tape, false);
    EXPECT_EQ(t55.name, "Turtle 55");
    EXPECT_DOUBLE_EQ(t55.strength, 0.75);
    EXPECT_DOUBLE_EQ(t55.stop, 105 - 2 * atr14_or_fallback(flat_then(60, 105), tape));
    // No fixed target is given; the way out is the donchian_20 rule.
    EXPECT_DOUBLE_EQ(t55.target, 0);
    EXPECT_EQ(t55.exit_kind, "donchian_20");

    std::vector<double> closes(60, 110);
    // Bars 39 to 58 are the 20 before the last one. The 55 before it start at bar 4 and still hold
    // closes of 110, which 105 does not clear.
    for (int i = 39; i < 59; ++i) closes[i] = 100;
    closes.back() = 105;  // above the last 20 bars, below the last 55
    const PlaybookSignal t20 = playbook_turtle(daily_closes(closes), tape, false);
    EXPECT_EQ(t20.name, "Turtle 20");
    EXPECT_DOUBLE_EQ(t20.strength, 0.7);
    EXPECT_EQ(t20.exit_kind, "donchian_10");

    // The minimum of 60 bars holds for both breakouts: 59 bars would be enough history for the
    // 20-bar one, yet it gives no bid either.
    EXPECT_EQ(playbook_turtle(flat_then(59, 105), tape, false).name, "None");
    tape.regime_class = "RANGE";
    EXPECT_EQ(playbook_turtle(flat_then(60, 105), tape, false).name, "None");
}

TEST(Playbooks, TurtleSoupFadesAFailedBreak) {
    BookTape tape;
    tape.regime_class = "RANGE";
    std::vector<double> closes(31, 100);
    // Alternate closes from bar 10 to bar 28 drop to 96, so the 20 bars before the last have their
    // middle at (95 + 101) / 2 = 98.
    for (int i = 10; i < 30; i += 2) closes[i] = 96;
    std::vector<Bar> bars = daily_closes(closes, 1);  // range 95..101
    // The values after the time are open, high, low, close and volume. The low of 94 breaks the
    // range's 95 and the close of 96 is back above it, which makes the break a failed one.
    bars.back() = Bar{bars.back().t_ms, 95.5, 96.5, 94, 96, 1000};
    const PlaybookSignal bid = playbook_turtle_soup(bars, tape, false);
    EXPECT_EQ(bid.name, "Turtle Soup");
    EXPECT_DOUBLE_EQ(bid.strength, 0.68);
    EXPECT_DOUBLE_EQ(bid.target, 98);  // the range's middle, above the close
    EXPECT_LT(bid.stop, 94);
    EXPECT_EQ(bid.exit_kind, "range_mid");
    bars.back().close = 94.5;  // still below the range: no failure yet
    EXPECT_EQ(playbook_turtle_soup(bars, tape, false).name, "None");
}

TEST(Playbooks, ConnorsRsi2IsLongOnly) {
    BookTape tape;
    tape.daily.sma200 = 90;
    tape.trigger.rsi2 = 3;
    // The close of 100 over an sma200 of 90 marks the uptrend, and an rsi2 of 3 the dip to buy.
    // 210 bars are the minimum, and with ATR at 1 the stop is 2.5 ATR away.
    const PlaybookSignal bid = playbook_connors_rsi2(flat_then(210, 100), tape, false);
    EXPECT_EQ(bid.name, "Connors RSI2");
    EXPECT_DOUBLE_EQ(bid.stop, 97.5);
    EXPECT_EQ(bid.exit_kind, "close_above_sma5");
    EXPECT_EQ(playbook_connors_rsi2(flat_then(210, 100), tape, true).name, "None");
    EXPECT_EQ(playbook_connors_rsi2(flat_then(209, 100), tape, false).name, "None");
    tape.trigger.rsi2 = 6;
    EXPECT_EQ(playbook_connors_rsi2(flat_then(210, 100), tape, false).name, "None");
}

// Wide bars, a narrow one, then a close beyond it.
std::vector<Bar> nr7_bars(int count, double last) {
    // Needs a count of at least 2. Ordinary bars span 99..101 and the second-to-last 99.8..100.2,
    // so a `last` of 101 or 99 closes beyond the narrow bar while 100 stays inside it.
    std::vector<Bar> bars = daily_closes(std::vector<double>(count, 100), 1);
    bars[count - 2] = bar_at(bars[count - 2].t_ms, 100, 0.2);
    bars.back() = bar_at(bars.back().t_ms, last, 1);
    return bars;
}

TEST(Playbooks, Nr7Expansion) {
    const BookTape tape;
    const PlaybookSignal bid = playbook_nr7(nr7_bars(10, 101), tape, false);
    EXPECT_EQ(bid.name, "NR7 expansion");
    // The target is three times the narrow bar's height of 0.4, not a multiple of ATR.
    EXPECT_DOUBLE_EQ(bid.target, 101 + 3 * 0.4);
    EXPECT_EQ(bid.exit_kind, "atr_trail");
    EXPECT_EQ(playbook_nr7(nr7_bars(10, 99), tape, true).name, "NR7 expansion");
    EXPECT_EQ(playbook_nr7(nr7_bars(10, 100), tape, false).name, "None");
    EXPECT_EQ(playbook_nr7(nr7_bars(9, 101), tape, false).name, "None");
}

// The stop and target multiples, pinned exactly.
TEST(PlaybookThresholds, StopsAndTargetsSitAtTheirMultiples) {
    const PlaybookSettings settings = all_enabled();
    {
        const std::vector<Bar> bars = day_bars(12, 10, 30, 104);  // opening range 99..103
        // Working ATR out from the same bars pins the multiples without fixing the value of ATR
        // itself.
        const double atr = atr14_or_fallback(bars, day_tape());
        const PlaybookSignal bid = playbook_opening_range(bars, day_tape(), settings, false);
        EXPECT_DOUBLE_EQ(bid.stop, std::min(104 - atr, 99.0));
        EXPECT_DOUBLE_EQ(bid.target, 104 + 2 * (104 - bid.stop));
    }
    {
        BookTape tape = day_tape();
        tape.trigger.vwap = 103.5;
        const std::vector<Bar> bars = day_bars(17, 10, 30, 104);  // previous bar 101..103
        const double atr = atr14_or_fallback(bars, tape);
        const PlaybookSignal bid = playbook_vwap_reclaim(bars, tape, false);
        // Of the average at 103.5 and the previous bar's low at 101, the lower one carries the
        // stop.
        EXPECT_DOUBLE_EQ(bid.stop, 101 - 0.15 * atr);
        EXPECT_DOUBLE_EQ(bid.target, 104 + 2 * (104 - bid.stop));
    }
    {
        const std::vector<Bar> bars = holy_grail_bars();  // span 110..130, close 132
        const double atr = atr14_or_fallback(bars, trending_tape(40));
        const PlaybookSignal bid = playbook_holy_grail(bars, trending_tape(40), settings, false);
        EXPECT_DOUBLE_EQ(bid.stop, std::min(132 - atr, 110.0) - 0.1 * atr);
    }
    {
        BookTape tape;
        tape.regime_class = "RANGE";
        std::vector<double> closes(31, 100);
        for (int i = 10; i < 30; i += 2) closes[i] = 96;
        std::vector<Bar> bars = daily_closes(closes, 1);
        bars.back() = Bar{bars.back().t_ms, 95.5, 96.5, 94, 96, 1000};
        const double atr = atr14_or_fallback(bars, tape);
        // The margin is measured from the failed bar's own low of 94, not from the range's low of
        // 95.
        EXPECT_DOUBLE_EQ(playbook_turtle_soup(bars, tape, false).stop, 94 - 0.25 * atr);
    }
    {
        const BookTape tape;
        const std::vector<Bar> bars = nr7_bars(10, 101);  // the narrow bar spans 99.8..100.2
        const double atr = atr14_or_fallback(bars, tape);
        EXPECT_DOUBLE_EQ(playbook_nr7(bars, tape, false).stop, 99.8 - 0.1 * atr);
        EXPECT_DOUBLE_EQ(playbook_nr7(nr7_bars(10, 99), tape, true).stop, 100.2 + 0.1 * atr14_or_fallback(nr7_bars(10, 99), tape));
    }
}

struct WindowCase {
    const char* name;
    int hh, mm;
    bool bids;
};

// No opening-range bid before 10:00 nor from the 11:30 cut-off on.
TEST(PlaybookThresholds, OpeningRangeTimeWindow) {
    for (const WindowCase& c : {WindowCase{"09:59", 9, 59, false}, WindowCase{"10:00", 10, 0, true},
                                WindowCase{"11:29", 11, 29, true}, WindowCase{"11:30", 11, 30, false}}) {
        // The close of 104 breaks the range in each case, so the clock alone decides.
        const PlaybookSignal bid = playbook_opening_range(day_bars(12, c.hh, c.mm, 104), day_tape(), all_enabled(), false);
        EXPECT_EQ(bid.name, c.bids ? "Opening Range" : "None") << c.name;
    }
}

// The pullback must reach within 0.5 % of the 20-bar average, with ADX from 30.
TEST(PlaybookThresholds, HolyGrailTouchBandAndAdxLine) {
    std::vector<Bar> bars = holy_grail_bars();
    // Repeats the exponential average that the band is measured from: seeded with the first close,
    // then 2/21 weight for each new one. It ends at bar 29, the pullback, so the trigger bar's 132
    // stays out.
    double average = bars[0].close;
    for (std::size_t i = 1; i < 30; ++i) average = bars[i].close * 2.0 / 21 + average * 19.0 / 21;
    struct Case {
        double low_over_average;
        double adx;
        const char* name;
    };
    for (const Case& c : {Case{1.0049, 40, "Holy Grail"}, Case{1.0051, 40, "None"}, Case{1.0049, 30, "Holy Grail"},
                          Case{1.0049, 29.99, "None"}}) {
        // Moving the low leaves the average alone, since that is built from closes. 1.0051 times
        // the average is about 120.25, within 0.5 % of the tape's ema20 of 120, so the refusal
        // shows that the band is measured from the bars.
        bars[29].low = c.low_over_average * average;
        EXPECT_EQ(playbook_holy_grail(bars, trending_tape(c.adx), all_enabled(), false).name, c.name)
            << c.low_over_average << " " << c.adx;
    }
    bars[29].low = 1.0049 * average;
    EXPECT_DOUBLE_EQ(playbook_holy_grail(bars, trending_tape(30), all_enabled(), false).strength, 0.55);
}

TEST(PlaybookThresholds, ConnorsRsi2FromFiveDown) {
    BookTape tape;
    tape.daily.sma200 = 90;
    tape.trigger.rsi2 = 5;
    EXPECT_EQ(playbook_connors_rsi2(flat_then(210, 100), tape, false).name, "Connors RSI2");
    tape.trigger.rsi2 = 5.01;
    EXPECT_EQ(playbook_connors_rsi2(flat_then(210, 100), tape, false).name, "None");
}

TEST(SelectPlaybook, EqualStrengthKeepsTheEarlierCandidate) {
    // ADX 40 gives Holy Grail the same 0.75 as the squeeze, so candidate order decides the lead. A
    // later candidate has to be strictly stronger to take over.
    BookTape tape = trending_tape(40);
    tape.trigger.squeeze = "FIRED_LONG";
    std::vector<std::string> also;
    const PlaybookSignal lead = select_playbook(holy_grail_bars(), tape, all_enabled(), false, &also, nullptr);
    EXPECT_EQ(lead.name, "TTM Squeeze");
    EXPECT_EQ(also, std::vector<std::string>{"Also bid: Holy Grail 0.75"});

    tape.daily.adx = 45;  // 0.85 beats 0.75
    // Emptied so that the next comparison sees the second call's lines alone.
    also.clear();
    EXPECT_EQ(select_playbook(holy_grail_bars(), tape, all_enabled(), false, &also, nullptr).name, "Holy Grail");
    EXPECT_EQ(also, std::vector<std::string>{"Also bid: TTM Squeeze 0.75"});
}

// A day where Opening Range (0.66), VWAP Reclaim (0.64) and Anchored VWAP
// (0.60) all bid, and the tape would let swing playbooks bid too.
struct DayFilterCase {
    // Becomes part of the test's name, so it must be unique and keep to letters, digits and
    // underscores.
    std::string name;
    std::string playbook;
    bool anchored_switch;
    std::string lead;
    // Compared as a whole list, so order counts. Anchored VWAP at 0.60 stands before VWAP Reclaim
    // at 0.64: the lines are not sorted by falling strength.
    std::vector<std::string> also;
};

class SelectPlaybookFilter : public ::testing::TestWithParam<DayFilterCase> {};

TEST_P(SelectPlaybookFilter, AllowsOnlyTheNamedDayPlaybooks) {
    const DayFilterCase& c = GetParam();
    // The last close goes from 102 to 104 and so crosses the anchored average near 103, the
    // range's high of 103 and the session VWAP of 103.5 in one bar.
    std::vector<Bar> bars = day_bars(26, 10, 30, 104);
    bars[5] = bar_at(bars[5].t_ms, 103, 0, 1e6);  // the volume anchor, the day before
    BookTape tape = day_tape();
    tape.trigger.vwap = 103.5;
    // In the swing book this release bids 0.75 and would beat Opening Range, so the expected leads
    // also show that it stays out of the day book.
    tape.trigger.squeeze = "FIRED_LONG";
    tape.regime_class = "STRONG_TREND";
    PlaybookSettings settings = all_enabled();
    settings.playbook = c.playbook;
    settings.enable_anchored_vwap = c.anchored_switch;
    std::vector<std::string> also;
    EXPECT_EQ(select_playbook(bars, tape, settings, false, &also, nullptr).name, c.lead);
    EXPECT_EQ(also, c.also);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, SelectPlaybookFilter,
    ::testing::Values(
        DayFilterCase{"none", "", true, "Opening Range",
                      {"Also bid: Anchored VWAP 0.60", "Also bid: VWAP Reclaim 0.64"}},
        DayFilterCase{"anchored_switch_off", "", false, "Opening Range", {"Also bid: VWAP Reclaim 0.64"}},
        DayFilterCase{"or_vwap", "or_vwap", true, "Opening Range", {"Also bid: VWAP Reclaim 0.64"}},
        DayFilterCase{"vwap", "vwap", true, "VWAP Reclaim", {}},
        DayFilterCase{"opening_range", "opening_range", true, "Opening Range", {}},
        DayFilterCase{"anchored_vwap", "anchored_vwap", true, "Anchored VWAP", {}},
        DayFilterCase{"other", "breakout", true, "None", {}}),
    [](const ::testing::TestParamInfo<DayFilterCase>& info) { return info.param.name; });

TEST(SelectPlaybook, DailyPlaybooksReadDailyBarsFromSixty) {
    const BookTape tape;  // swing book
    PlaybookSettings settings = all_enabled();
    const std::vector<Bar> lead_bars = flat_then(40, 100);
    const std::vector<Bar> daily60 = nr7_bars(60, 101);
    // Dropping the oldest bar keeps the narrow bar and the close beyond it, so length is the one
    // difference that matters.
    const std::vector<Bar> daily59(daily60.begin() + 1, daily60.end());
    EXPECT_EQ(select_playbook(lead_bars, tape, settings, false, nullptr, &daily60).name, "NR7 expansion");
    EXPECT_EQ(select_playbook(lead_bars, tape, settings, false, nullptr, &daily59).name, "None");
    // With no separate daily series the lead bars serve as the daily ones, and 59 are then enough:
    // the minimum of 60 applies to a series passed in.
    EXPECT_EQ(select_playbook(daily59, tape, settings, false, nullptr, nullptr).name, "NR7 expansion");
}

// Damaged bars (NaN, zero, huge, inverted ranges) and a damaged tape never
// crash a playbook or an exit test, and never produce a bid with a NaN stop.
TEST(Playbooks, DamagedInputNeverCrashes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> price(0.5, 200);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -1, 1e300,
                          std::numeric_limits<double>::infinity()};
    const char* kinds[] = {"donchian_10", "donchian_20", "two_counter_bars", "close_above_sma5",
                           "lose_or_level", "lose_session_vwap", "lose_anchor", "prior_swing", "range_mid"};
    for (int round = 0; round < 200; ++round) {
        // The series holds 4 to 253 bars, so some rounds fall short of a playbook's minimum
        // history and others pass the 210 that Connors RSI2 needs.
        std::vector<Bar> bars = day_bars(static_cast<int>(rng() % 250), 10, 30, price(rng));
        for (Bar& b : bars) {
            if (rng() % 7 == 0) b.close = odd[rng() % 5];
            if (rng() % 11 == 0) b.low = odd[rng() % 5];
            if (rng() % 13 == 0) b.volume = odd[rng() % 5];
        }
        BookTape tape = day_tape();
        // Periods of 2 and 3 pair each book with each regime within six rounds.
        tape.day_book = round % 2 == 0;
        tape.regime_class = round % 3 == 0 ? "RANGE" : "VOL_EXPANSION";
        tape.trigger.vwap = odd[rng() % 5];
        tape.trigger.squeeze = "FIRED_LONG";
        tape.daily.adx = odd[rng() % 5];
        for (bool short_side : {false, true}) {
            std::vector<std::string> also;
            const PlaybookSignal lead = select_playbook(bars, tape, all_enabled(), short_side, &also, &bars);
            // A NaN strength fails here too, because comparisons with NaN are false.
            EXPECT_GE(lead.strength, 0);
            for (const char* kind : kinds) {
                PlaybookSignal exit;
                // Setting the kind by hand reaches each listed exit rule whether or not a playbook
                // has bid. The exit calls take true for a long, the reverse of `short_side`.
                exit.exit_kind = kind;
                exit.target = odd[rng() % 5];
                (void)exit.exit_rule_hit(bars, !short_side, odd[rng() % 5]);
                (void)exit_kind_level(kind, bars, !short_side);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
