/*
 * Feeds hand-made quotes and trades into an OrderFlowTape and checks the figures it derives:
 * signed volume, book imbalance, micro-price, event rates and cancel ratio. The later tests pass a
 * filled tape with a MicroVetoInput to micro_veto, which either refuses the entry or scores it.
 * Events must go in by rising time, because the tape ignores one older than its last. Reading
 * times are passed in explicitly, so freshness is measured against them, while a FakeClock is
 * injected where the tape must judge stamps that run ahead. Expected values sit close to, or
 * exactly on, the limits they test.
 */
#include "signals/bars/order_flow_tape.h"
#include "signals/committee/micro_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "foundation/log.h"
#include "signals/bar_shapes.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

const std::int64_t kT0 = testing::eastern_ms(2025, 3, 12, 10, 0);

// Leaves the last price and size at their defaults, so the event changes the book without carrying
// a print. Sizes default to 0 for tests that need only the prices.
Quote book(std::int64_t t, double bid, double ask, double bid_size = 0, double ask_size = 0) {
    Quote q;
    q.bid = bid;
    q.ask = ask;
    q.bid_size = bid_size;
    q.ask_size = ask_size;
    q.source = "quote";
    q.updated_ms = t;
    return q;
}

// Carries no bid or ask of its own, so the tape has to judge the trade's side from the book it
// already holds, or from the previous trade price when there is none.
Quote trade(std::int64_t t, double price, double size) {
    Quote q;
    q.last = price;
    q.last_size = size;
    q.source = "trade";
    q.updated_ms = t;
    return q;
}

TEST(OrderFlowTape, LockedQuoteIsIgnoredButATradeStillCounts) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 10.00, 10.00, 100, 100));
    EXPECT_DOUBLE_EQ(tape.snapshot(kT0).speed, 0);
    EXPECT_DOUBLE_EQ(tape.snapshot(kT0).recent_rate, 0);

    Quote locked_trade = book(kT0 + 10, 10.00, 10.00);
    locked_trade.source = "trade";
    locked_trade.last = 10.00;
    locked_trade.last_size = 50;
    // Adds nothing to the CVD itself: there is no earlier trade and no usable book to give it a
    // side. That is why the total below is 50, not 60 or 40.
    tape.on_quote(trade(kT0, 9.99, 10));           // sets the tick reference
    tape.on_quote(locked_trade);                   // up-tick: a buy
    EXPECT_DOUBLE_EQ(tape.cvd(), 50);
}

TEST(OrderFlowTape, TradeAtTheAskIsABuyWhateverTheLastTick) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 10.00, 10.02, 500, 500));
    tape.on_quote(trade(kT0 + 1, 10.05, 100));  // above the ask: buy
    tape.on_quote(trade(kT0 + 2, 10.02, 200));  // at the ask, a down-tick: still a buy
    EXPECT_DOUBLE_EQ(tape.cvd(), 300);
    tape.on_quote(trade(kT0 + 3, 10.00, 50));   // at the bid: sell
    EXPECT_DOUBLE_EQ(tape.cvd(), 250);
}

TEST(OrderFlowTape, EventsOlderThanThirtySecondsLeaveTheWindow) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 10.00, 10.02, 500, 500));
    tape.on_quote(trade(kT0 + 1, 10.02, 100));
    // The first buy is now 31,001 ms old and drops out, so the sum is -40 rather than 100 - 40 =
    // 60.
    tape.on_quote(trade(kT0 + 31'002, 10.00, 40));
    EXPECT_DOUBLE_EQ(tape.cvd(), -40);
    tape.on_quote(trade(kT0 - 5, 10.00, 40));  // earlier than the last event: ignored
    EXPECT_DOUBLE_EQ(tape.cvd(), -40);
}

TEST(OrderFlowTape, RunningCvdAgreesWithAFreshSum) {
    OrderFlowTape tape;
    std::deque<std::pair<std::int64_t, double>> reference;
    std::mt19937 rng(5);
    std::int64_t t = kT0;
    tape.on_quote(book(t, 100.00, 100.02, 500, 500));
    for (int i = 0; i < 200'000; ++i) {
        t += rng() % 40;
        const bool buy = rng() % 2 == 0;
        // The fractional sizes make rounding error possible in a total kept by adding and
        // subtracting. Over 200,000 trades any drift would have time to build up.
        const double size = 1 + rng() % 5000 + (rng() % 1000) / 1000.0;
        tape.on_quote(trade(t, buy ? 100.02 : 100.00, size));
        // The entry just added is never older than the cutoff, so the trimming loop below cannot
        // empty the deque. An event exactly kWindowMs old stays in, and the tape has to agree on
        // that edge.
        reference.emplace_back(t, buy ? size : -size);
        while (reference.front().first < t - OrderFlowTape::kWindowMs) reference.pop_front();
        if (i % 997 == 0) {
            double sum = 0;
            for (const auto& [when, v] : reference) sum += v;
            // The tolerance scales with the sum but never falls below 1e-9, so a total near zero
            // does not demand an exact match.
            ASSERT_NEAR(tape.cvd(), sum, 1e-9 * std::max(1.0, std::abs(sum))) << i;
        }
    }
}

TEST(OrderFlowTape, SnapshotReadsTheBookAndGoesStale) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 100.00, 100.02, 300, 100));
    const MicroSnapshot s = tape.snapshot(kT0 + 100);
    EXPECT_TRUE(s.live);
    EXPECT_DOUBLE_EQ(s.mid, 100.01);
    // (300 - 100) / (300 + 100) = 0.5.
    EXPECT_DOUBLE_EQ(s.obi, 0.5);
    // Each price is weighted by the size on the opposite side. The heavier bid pulls the result up
    // to 100.015, above the mid of 100.01.
    EXPECT_DOUBLE_EQ(s.micro_price, (300 * 100.02 + 100.00 * 100) / 400);
    EXPECT_NEAR(s.spread_pct, 0.02 / 100.01 * 100, 1e-12);

    // A stale snapshot clears its prices too, so a caller that skips the live flag sees a mid of
    // 0, not an old price.
    const MicroSnapshot stale = tape.snapshot(kT0 + 3'001);
    EXPECT_FALSE(stale.live);
    EXPECT_DOUBLE_EQ(stale.mid, 0);
}

// Counts matching entries in the shared log. Other tests may have written there already, so
// callers compare the count before and after instead of expecting an absolute number.
std::size_t ahead_messages() {
    std::size_t count = 0;
    for (const LogEntry& e : Log::instance().snapshot()) {
        if (e.text.find("ahead of the clock") != std::string::npos) ++count;
    }
    return count;
}

TEST(OrderFlowTape, AQuoteFromTheFutureIsRefusedAndLoggedOnce) {
    testing::FakeClock clock(kT0);
    OrderFlowTape tape(clock);
    const std::size_t logged = ahead_messages();
    tape.on_quote(book(kT0 + 86'400'000, 99.00, 99.02, 300, 100));  // stamped a day ahead
    // One millisecond past the limit is refused as well, but the log line from the first refusal
    // is not repeated.
    tape.on_quote(book(kT0 + OrderFlowTape::kMaxAheadMs + 1, 99.00, 99.02, 300, 100));
    EXPECT_EQ(ahead_messages(), logged + 1);

    clock.advance(100);
    // Had a refused quote been stored, its later stamp would make this one look older than the
    // last event, and the tape would ignore it.
    tape.on_quote(book(kT0 + 100, 100.00, 100.02, 300, 100));  // real quotes still flow in
    const MicroSnapshot s = tape.snapshot(kT0 + 200);
    EXPECT_TRUE(s.live);
    EXPECT_DOUBLE_EQ(s.mid, 100.01);

    // The clock now reads kT0 + 100, so this stamp is exactly kMaxAheadMs ahead and is accepted.
    // The new mid of 100.02 proves it replaced the book.
    tape.on_quote(book(kT0 + 100 + OrderFlowTape::kMaxAheadMs, 100.01, 100.03, 300, 100));  // at the limit
    EXPECT_DOUBLE_EQ(tape.snapshot(kT0 + 100 + OrderFlowTape::kMaxAheadMs).mid, 100.02);
}

TEST(OrderFlowTape, ABookStampedAfterTheReadingIsNotFresh) {
    testing::FakeClock clock(kT0);
    OrderFlowTape tape(clock);
    tape.on_quote(book(kT0 + 2'000, 100.00, 100.02, 300, 100));  // within the clock's tolerance
    // The age here is -2,000 ms. A check for a maximum age alone would let it pass, so negative
    // ages must be ruled out separately.
    const MicroSnapshot s = tape.snapshot(kT0);
    EXPECT_FALSE(s.live);
    EXPECT_DOUBLE_EQ(s.mid, 0);
    EXPECT_TRUE(tape.snapshot(kT0 + 2'000).live) << "an age of 0 is fresh";
}

TEST(OrderFlowTape, PulledSizeRaisesTheCancelRatio) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 100.00, 100.02, 1'000, 1'000));
    tape.on_quote(trade(kT0 + 1, 100.00, 100));            // 100 sold into the bid
    // The bid fell by 400, from 1,000 to 600. The 100 traded explain part of that and the other
    // 300 count as cancelled, so traded size must be taken off before the ratio is formed.
    tape.on_quote(book(kT0 + 2, 100.00, 100.02, 600, 1'000));  // 400 left: 300 pulled
    EXPECT_DOUBLE_EQ(tape.snapshot(kT0 + 2).cancel_ratio, 300.0 / 400.0);
}

// A long entry with the VWAP, bands and pulls left at their defaults. Tests set just the fields
// they are about.
MicroVetoInput long_input(std::int64_t now) {
    MicroVetoInput in;
    in.price = 100.01;
    in.now_ms = now;
    return in;
}

TEST(MicroVeto, SpreadVetoesFromJustAboveThreeBasisPoints) {
    OrderFlowTape wide;
    // 0.031 / 100.0155 is 0.0310 %, just over the 0.03 % line. The second tape's 0.0299 /
    // 100.01495 is 0.0299 %, just under it.
    wide.on_quote(book(kT0, 100.00, 100.031, 500, 500));
    const MicroCheck veto = micro_veto(wide, long_input(kT0));
    EXPECT_TRUE(veto.veto);
    EXPECT_EQ(veto.text, "Micro veto: spread 0.031%");

    OrderFlowTape fine;
    fine.on_quote(book(kT0, 100.00, 100.0299, 500, 500));
    EXPECT_FALSE(micro_veto(fine, long_input(kT0)).veto);
}

TEST(MicroVeto, QueueCancelsAtSeventyPercentVetoAFreshBook) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 100.00, 100.02, 1'000, 1'000));
    tape.on_quote(trade(kT0 + 1, 100.00, 30));
    // The ratio is 70 / 100, exactly on the line, so the veto includes its limit.
    tape.on_quote(book(kT0 + 2, 100.00, 100.02, 900, 1'000));  // 70 pulled of 100
    const MicroCheck veto = micro_veto(tape, long_input(kT0 + 2));
    EXPECT_TRUE(veto.veto);
    EXPECT_EQ(veto.text, "Micro veto: queue cancel 70%");

    // Stale: no fresh mid, so no check at all.
    const MicroCheck stale = micro_veto(tape, long_input(kT0 + 3'003));
    // The book was last updated at kT0 + 2, which makes it 3,001 ms old. An empty text and a zero
    // score with no veto mean that nothing was judged, not that the entry passed.
    EXPECT_FALSE(stale.veto);
    EXPECT_DOUBLE_EQ(stale.score, 0);
    EXPECT_TRUE(stale.text.empty());
}

TEST(MicroVeto, ScoresAndSummarisesAnEntry) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 100.00, 100.02, 900, 300));  // OBI +0.5, micro above mid
    tape.on_quote(book(kT0 + 5'000, 100.00, 100.02, 900, 300));
    tape.on_quote(trade(kT0 + 9'800, 100.02, 200));      // buys at the ask: CVD +500,
    tape.on_quote(trade(kT0 + 10'000, 100.02, 300));     // and a burst of speed
    MicroVetoInput in = long_input(kT0 + 10'000);
    in.vwap = 99.5;  // above the VWAP
    in.fib_pull_strength = 0.15;
    in.band_pull_strength = 0.4;  // capped at 0.25
    const MicroCheck check = micro_veto(tape, in);
    EXPECT_FALSE(check.veto);
    // In order: OBI, CVD, micro-price above the mid, price above the VWAP, and speed. The sum is
    // 0.75; the two pull strengths are not part of the score.
    EXPECT_NEAR(check.score, 0.15 + 0.2 + 0.1 + 0.2 + 0.1, 1e-12);
    // The text does add the pulls: 75 + 15 + 25 (0.4 capped at 0.25) = 115, so it can exceed 100.
    // Speed compares 2 events in the last 0.5 s, 4 a second, with 4 events over 10 s, 0.4 a
    // second.
    EXPECT_EQ(check.text, "Micro 115/100  OBI 0.50  CVD 500  micro>mid  speed 10.0x  cancel 0%");

    // The same flow against a short: OBI opposes, and the pulls are not shown.
    in.short_side = true;
    // Only the speed burst still earns its 0.1, as it has no direction. The book, the CVD, the
    // micro-price and the VWAP side all favour a long.
    const MicroCheck against = micro_veto(tape, in);
    EXPECT_TRUE(against.obi_opposing);
    EXPECT_EQ(against.text, "Micro 10/100  OBI 0.50  CVD 500  micro>mid  speed 10.0x  cancel 0%  OBI opposing");
}

// The micro score's lines, each just inside and just outside. A single book
// quote at 100 x 100 1/64 (both exact in binary, so equal sizes put the
// micro-price exactly on the mid); sizes set the OBI and the micro-price.
constexpr double kExactAsk = 100.015625;
struct MicroLineCase {
    const char* name;
    double bid_size, ask_size;
    // A vwap or bb_lower of 0 earns no location credit. That is why obi_inside scores 0.15 + 0.1
    // and not another 0.2, although its price is above zero.
    double price, vwap, bb_lower;
    double score;
    bool obi_opposing;
};

TEST(MicroVeto, ScoreLinesHoldAtTheirBoundary) {
    for (const MicroLineCase& c : {
             // OBI +0.36 earns 0.15 (and the micro-price above the mid 0.1); +0.34 only the 0.1.
             MicroLineCase{"obi_inside", 136, 64, 100.01, 0, 0, 0.25, false},
             MicroLineCase{"obi_outside", 134, 66, 100.01, 0, 0, 0.1, false},
             MicroLineCase{"opposing_inside", 64, 136, 100.01, 0, 0, 0, true},
             MicroLineCase{"opposing_outside", 66, 134, 100.01, 0, 0, 0, false},
             // Within 0.3 % of the lower band counts as located, with the VWAP above the price.
             MicroLineCase{"band_touch_inside", 100, 100, 100.29, 101, 100, 0.2, false},
             MicroLineCase{"band_touch_outside", 100, 100, 100.31, 101, 100, 0, false},
             MicroLineCase{"at_the_vwap", 100, 100, 100.01, 100.01, 0, 0.2, false},
             MicroLineCase{"under_the_vwap", 100, 100, 100.01, 100.0101, 0, 0, false},
         }) {
        OrderFlowTape tape;
        // The spread is about 0.0156 %, well below the 0.03 % veto, so each case gets as far as
        // the score.
        tape.on_quote(book(kT0, 100.00, kExactAsk, c.bid_size, c.ask_size));
        MicroVetoInput in = long_input(kT0);
        in.price = c.price;
        in.vwap = c.vwap;
        in.bb_lower = c.bb_lower;
        const MicroCheck check = micro_veto(tape, in);
        EXPECT_FALSE(check.veto) << c.name;
        EXPECT_NEAR(check.score, c.score, 1e-12) << c.name;
        EXPECT_EQ(check.obi_opposing, c.obi_opposing) << c.name;
    }
}

// A burst earns 0.1 when the last 500 ms run at 2.5 times the window's pace:
// quiet quotes over 10 s, then a burst of two at the reading time.
TEST(MicroVeto, SpeedBurstFromTwoAndAHalfTimesThePace) {
    for (const auto& [quiet, earns] : {std::pair{14, true}, std::pair{15, false}}) {
        OrderFlowTape tape;
        // With 14 quiet quotes the window holds 16 events in 10 s, or 1.6 a second, against 2 in
        // 0.5 s, or 4 a second: exactly 2.5 times. With 15 it is 4 / 1.7, about 2.35, and earns
        // nothing. The final two quotes are identical and must still count as two events.
        for (int i = 0; i < quiet; ++i) tape.on_quote(book(kT0 + i, 100.00, kExactAsk, 100, 100));
        tape.on_quote(book(kT0 + 10'000, 100.00, kExactAsk, 100, 100));
        tape.on_quote(book(kT0 + 10'000, 100.00, kExactAsk, 100, 100));
        const MicroCheck check = micro_veto(tape, long_input(kT0 + 10'000));
        EXPECT_NEAR(check.score, earns ? 0.1 : 0, 1e-12) << quiet;
    }
}

TEST(MicroVeto, CvdInsideTheBandChannelEarnsNothing) {
    OrderFlowTape tape;
    tape.on_quote(book(kT0, 100.00, 100.02, 500, 500));
    tape.on_quote(trade(kT0 + 1, 100.02, 500));
    MicroVetoInput in = long_input(kT0 + 1);
    in.band_upper = 101;
    in.band_lower = 99;
    const MicroCheck inside = micro_veto(tape, in);
    EXPECT_NE(inside.text.find("  CVD inside channel"), std::string::npos);
    // The price of 100.01 equals this upper band, so touching the edge already counts as through.
    // Comparing two scores from the same tape cancels the other credits and leaves the CVD's 0.2.
    in.band_upper = 100.01;  // price through the channel's top
    const MicroCheck through = micro_veto(tape, in);
    EXPECT_NEAR(through.score - inside.score, 0.2, 1e-12);
}

TEST(OrderFlowTape, DamagedQuotesNeverCrash) {
    OrderFlowTape tape;
    std::mt19937 rng(3);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -1, 1e300,
                          std::numeric_limits<double>::infinity(), 100, 100.01};
    // Near misses such as "tradex" exercise the source check along with the damaged numbers.
    const char* sources[] = {"trade", "quote", "tradex", "summary", "timesale", ""};
    std::int64_t t = kT0;
    for (int i = 0; i < 20'000; ++i) {
        Quote q;
        q.bid = odd[rng() % 7];
        q.ask = odd[rng() % 7];
        q.last = odd[rng() % 7];
        q.volume = odd[rng() % 7];
        q.bid_size = odd[rng() % 7];
        q.ask_size = odd[rng() % 7];
        q.last_size = odd[rng() % 7];
        q.source = sources[rng() % 6];
        // The time moves on only in the second branch, so a stamp of -1 leaves t unchanged and
        // later events continue from the last good time.
        q.updated_ms = rng() % 100 == 0 ? -1 : (t += rng() % 3000);
        tape.on_quote(q);
        (void)micro_veto(tape, long_input(t));
    }
    // Reaching this line is the whole check; the results for such input are not compared with
    // anything.
    SUCCEED();
}

}  // namespace
}  // namespace kestrune
