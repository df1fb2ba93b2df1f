/*
 * Checks the rules that depend on market time and on a position's entry: same-day comparison,
 * holding back a same-day profit take, the late-day entry cutoff, bar timing and history length.
 * Fixed December 2025 Eastern wall times are turned into epoch milliseconds and fed to the rules,
 * so results do not depend on when the tests run. The exit rule is the widest: each reason text is
 * one parameter, run through a shared exit builder and then through a table of prices that must
 * let the exit go. The other tests stand alone and share no state.
 */
#include "desk_core/session_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "foundation/time/eastern_time.h"
#include "support/fake_clock.h"

namespace {

// 2025-12-05 (a Friday) in Eastern wall time, as epoch ms.
std::int64_t eastern_ms(int day, int hour, int minute) { return kestrune::eastern_to_utc(2025, 12, day, hour, minute) * 1000; }

TEST(SameMarketDay, ComparesEasternDates) {
    EXPECT_TRUE(kestrune::same_market_day(eastern_ms(5, 9, 31), eastern_ms(5, 23, 59)));
    // One minute apart, yet midnight Eastern lies between them, so elapsed time cannot stand in
    // for the date.
    EXPECT_FALSE(kestrune::same_market_day(eastern_ms(5, 23, 59), eastern_ms(6, 0, 0)));
    // 20:00 Eastern is already the next UTC day: the Eastern date decides.
    EXPECT_TRUE(kestrune::same_market_day(eastern_ms(5, 18, 0), eastern_ms(5, 20, 0)));
    // A zero or negative stamp is no known time, so the answer is false even when both sides are
    // equal.
    EXPECT_FALSE(kestrune::same_market_day(0, eastern_ms(5, 10, 0)));
    EXPECT_FALSE(kestrune::same_market_day(0, 0));
    EXPECT_FALSE(kestrune::same_market_day(eastern_ms(5, 10, 0), -1));
    // Equal stamps again, but too large to be turned into a calendar date.
    EXPECT_FALSE(kestrune::same_market_day(std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::max()));
}

// One exit reason and the verdict expected for it. The verdict applies to a same-day profit take
// with the rule switched on; the other checks in the test expect a release whatever this says.
struct PdtCase {
    const char* reason;
    bool held;  // as a profit take above the stop
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PdtCase.
// Without it a failure would print the struct's raw bytes instead of the reason.
void PrintTo(const PdtCase& c, std::ostream* os) { *os << '"' << c.reason << '"'; }

class PdtHoldsExit : public ::testing::TestWithParam<PdtCase> {};

// A lot bought at 100.00 with its stop at 98.00 (long), or shorted at
// 100.00 with its stop at 102.00.
kestrune::SameDayExit same_day_exit(const char* reason, std::int32_t side, double price, double stop) {
    // Entry at 10:00 and exit at 14:00 on the same Friday make every result a same-day exit until
    // a test overrides a field. Cost is fixed at 100.00, so the price passed in decides profit or
    // loss.
    kestrune::SameDayExit exit;
    exit.entry_ms = eastern_ms(5, 10, 0);
    exit.now_ms = eastern_ms(5, 14, 0);
    exit.reason = reason;
    exit.side = side;
    exit.exit_price = price;
    exit.avg_price = 100.00;
    exit.stop_price = stop;
    return exit;
}

TEST_P(PdtHoldsExit, HoldsOnlyProfitTakesOfSharesBoughtToday) {
    const PdtCase& c = GetParam();
    // Side 1 is long and side 2 is short. Both exits gain 1.00 a share and sit clear of their
    // stops: 101.00 is above 98.00, and 99.00 is below 102.00.
    const kestrune::SameDayExit long_profit = same_day_exit(c.reason, 1, 101.00, 98.00);
    const kestrune::SameDayExit short_profit = same_day_exit(c.reason, 2, 99.00, 102.00);
    EXPECT_EQ(kestrune::pdt_holds_exit(true, long_profit), c.held);
    EXPECT_EQ(kestrune::pdt_holds_exit(true, short_profit), c.held);
    // With the first argument false nothing is held, not even a reason marked as held.
    EXPECT_FALSE(kestrune::pdt_holds_exit(false, long_profit));
    kestrune::SameDayExit other_day = long_profit;
    // The 8th is the following Monday, so a Friday entry no longer counts as bought today.
    other_day.now_ms = eastern_ms(8, 10, 0);
    EXPECT_FALSE(kestrune::pdt_holds_exit(true, other_day)) << "bought another day";

    // An exit at a loss, at the stop or through it always goes, whatever
    // its reason says; so does one whose price or cost is unknown.
    struct Priced {
        const char* what;
        std::int32_t side;
        double price;
        double stop;
        double avg;
    };
    // Each row runs under every reason, so it also has to release reasons that are otherwise held.
    // The trailed rows matter most: a long sold at 101.20 gains 1.20 over cost but is 0.30 through
    // its 101.50 stop, so the stop outweighs the profit.
    const Priced always_go[] = {
        {"long at a loss above the stop", 1, 99.50, 98.00, 100.00},
        {"long at break-even", 1, 100.00, 98.00, 100.00},
        {"long at the stop", 1, 98.00, 98.00, 100.00},
        {"long through the stop", 1, 97.00, 98.00, 100.00},
        {"long at a stop trailed into profit", 1, 101.50, 101.50, 100.00},
        {"long through a stop trailed into profit", 1, 101.20, 101.50, 100.00},
        {"short at a loss under the stop", 2, 100.50, 102.00, 100.00},
        {"short at the stop", 2, 102.00, 102.00, 100.00},
        {"short through the stop", 2, 103.00, 102.00, 100.00},
        {"short through a stop trailed into profit", 2, 98.80, 98.50, 100.00},
        {"no price", 1, 0, 98.00, 100.00},
        {"price not a number", 1, std::numeric_limits<double>::quiet_NaN(), 98.00, 100.00},
        {"no cost", 1, 101.00, 98.00, 0},
    };
    for (const Priced& p : always_go) {
        kestrune::SameDayExit exit = same_day_exit(c.reason, p.side, p.price, p.stop);
        // The builder sets the cost to 100.00, so it is replaced here for the row that has none.
        exit.avg_price = p.avg;
        EXPECT_FALSE(kestrune::pdt_holds_exit(true, exit)) << p.what;
    }
    // A profit take with no stop set is weighed on its price alone.
    EXPECT_EQ(kestrune::pdt_holds_exit(true, same_day_exit(c.reason, 1, 101.00, 0)), c.held);
}

// The reasons the desk's exits write, and a scale-out's text with "stop" in it.
INSTANTIATE_TEST_SUITE_P(Cases, PdtHoldsExit,
                         ::testing::Values(PdtCase{"trail stop", false}, PdtCase{"flatten into close", false},
                                           PdtCase{"permission died (underwater)", false},
                                           PdtCase{"strategy exit", false}, PdtCase{"manual stop", false},
                                           PdtCase{"scale stop", true},
                                           PdtCase{"scale 1/3 (target, keep runner)", true},
                                           PdtCase{"wave rolling over", true},
                                           PdtCase{"staged wave exit (wide+tight)", true},
                                           PdtCase{"time scratch", true}, PdtCase{"anchor ratchet", true},
                                           PdtCase{"swing anchor ratchet", true},
                                           PdtCase{"session VWAP ratchet", true},
                                           PdtCase{"opening range ratchet", true}, PdtCase{"", true}));

TEST(EasternHourMinute, ReadsSecondsMillisecondsOrNow) {
    kestrune::MarketClock market;
    int hour = -1;
    int minute = -1;
    // The same field carries seconds here and milliseconds further down with nothing marking the
    // unit, so the function has to tell them apart by the value.
    market.timestamp = eastern_ms(5, 15, 40) / 1000;
    ASSERT_TRUE(kestrune::eastern_hour_minute(market, hour, minute));
    EXPECT_EQ(hour, 15);
    EXPECT_EQ(minute, 40);
    market.timestamp = eastern_ms(5, 9, 31);
    ASSERT_TRUE(kestrune::eastern_hour_minute(market, hour, minute));
    EXPECT_EQ(hour, 9);
    EXPECT_EQ(minute, 31);
    // Zero means the market gave no time, and the clock passed in supplies it instead.
    market.timestamp = 0;
    kestrune::testing::FakeClock clock(eastern_ms(5, 12, 7));
    ASSERT_TRUE(kestrune::eastern_hour_minute(market, hour, minute, clock));
    EXPECT_EQ(hour, 12);
    EXPECT_EQ(minute, 7);
    market.timestamp = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(kestrune::eastern_hour_minute(market, hour, minute)) << "past the year 9999";
}

TEST(DayEntryCutoff, FromFifteenForty) {
    EXPECT_FALSE(kestrune::after_day_entry_cutoff(15, 39));
    // The cutoff minute itself counts as after. The 16:00 and 9:59 checks below catch comparing
    // hour and minute separately: minute 0 is under 40 and minute 59 is over it, yet the hour
    // decides both.
    EXPECT_TRUE(kestrune::after_day_entry_cutoff(15, 40));
    EXPECT_TRUE(kestrune::after_day_entry_cutoff(16, 0));
    EXPECT_FALSE(kestrune::after_day_entry_cutoff(9, 59));
    EXPECT_TRUE(kestrune::market_not_open("closed"));
    // The match is case-sensitive, so any spelling other than the exact lowercase word counts as
    // not open.
    EXPECT_TRUE(kestrune::market_not_open("Open"));
    EXPECT_FALSE(kestrune::market_not_open("open"));
}

TEST(NoBarClosedSinceEntry, EntryWithinTheLatestBar) {
    using kestrune::no_bar_closed_since_entry;
    // Five-minute bars starting at 1,000,000 and 1,300,000: the latest closes at 1,600,000.
    const kestrune::LatestBarStarts bars{.latest_ms = 1'300'000, .previous_ms = 1'000'000};
    // Bar length comes from the gap between the two starts: 1,300,000 - 1,000,000 = 300,000, which
    // puts the close at 1,600,000. An entry exactly at the close counts as after it; one
    // millisecond earlier, that bar has closed since the entry.
    EXPECT_TRUE(no_bar_closed_since_entry(1'600'000, bars));
    EXPECT_FALSE(no_bar_closed_since_entry(1'599'999, bars));
    EXPECT_TRUE(no_bar_closed_since_entry(1'300'000, {.latest_ms = 1'300'000, .previous_ms = 0}))
        << "no previous: the start decides";
    // A previous start later than the latest gives no usable length, so the start decides again.
    // Using the negative gap would put the close at 1,200,000 and wrongly answer true.
    EXPECT_FALSE(no_bar_closed_since_entry(1'299'999, {.latest_ms = 1'300'000, .previous_ms = 1'400'000}));
    EXPECT_FALSE(no_bar_closed_since_entry(0, bars));
    EXPECT_FALSE(no_bar_closed_since_entry(1'600'000, {.latest_ms = 0, .previous_ms = 0}));
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Adding the bar length to this start would overflow a signed 64-bit integer, so the close
    // cannot be computed by plain addition.
    EXPECT_FALSE(no_bar_closed_since_entry(kMax - 1, {.latest_ms = kMax, .previous_ms = 1}));
}

TEST(LastBars, TakesTheTail) {
    std::vector<kestrune::Bar> bars(5);
    // Each stamp equals its index, so the checks show both which bars were kept and that they stay
    // in order.
    for (int i = 0; i < 5; ++i) bars[i].t_ms = i;
    const auto tail = kestrune::last_bars(bars, 2);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].t_ms, 3);
    EXPECT_EQ(tail[1].t_ms, 4);
    EXPECT_EQ(kestrune::last_bars(bars, 9).size(), 5u);
    EXPECT_TRUE(kestrune::last_bars(bars, 0).empty());
    // A negative count acts as zero. Converted to an unsigned size it would become huge and return
    // the whole list.
    EXPECT_TRUE(kestrune::last_bars(bars, -3).empty());
}

TEST(MinuteHistoryLookback, FreeAlpacaFeedIsShorter) {
    EXPECT_EQ(kestrune::minute_history_lookback("alpaca"), 10);
    // The feed name has to match in full: a prefix test would give this one the shorter lookback
    // too.
    EXPECT_EQ(kestrune::minute_history_lookback("alpaca_pro"), 20);
    EXPECT_EQ(kestrune::minute_history_lookback("tradier"), 20);
    EXPECT_EQ(kestrune::minute_history_lookback(""), 20);
}

}  // namespace
