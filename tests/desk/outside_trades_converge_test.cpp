#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/executed_shares_steps.h"
#include "desk/fault_matrix_harness.h"

// After the trader trades at the broker outside the desk, a live row comes
// to hold what the account holds within a bounded number of reads, on
// either fake broker, and a stop then covers all of it: no read can tell a
// lag of the desk's own execution from an outside trade of the same size,
// but no lag outlasts kLongestLag reads.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using namespace executed_shares;

// The reads within which steady reads of the account are the row's.
constexpr int kReadsToAgree = kLongestLag + kMostLaggingReads + 1;

struct Watched {
    std::int32_t held = 0;     // the row's shares after the sync and pass
    std::int32_t guarded = 0;  // the working stop's shares at the broker
};

// A sync and the desk's pass after it, as a trader sees them.
Watched watch_a_sync(MatrixDesk& desk) {
    sync_and_pass(desk);
    const std::optional<testing::BrokerBook::Listed> stop = working(desk, "sell", "stop");
    return {desk.held(), stop ? stop->remaining : 0};
}

// The trader holds 10 under the trader's stop and sells all of them
// through the desk with a limit that rests: `sale` is the working sale.
void sell_the_lot_of_ten(MatrixDesk& desk, std::optional<testing::BrokerBook::Listed>& sale) {
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_sell, 10, desk.price + 0.5));
    desk.engine->tick_once();
    sale = working(desk, "sell", "limit");
    ASSERT_TRUE(sale) << last_result(desk);
    ASSERT_EQ(sale->remaining, 10);
}

class OutsideTradesConverge : public ::testing::TestWithParam<Broker> {};

// The stop sells 4 of a lot of 10; the trader buys 2 at the broker. Every
// read shows 8. The change taken past the bound is measured from the sale
// the read may lag (-2), and once taken it made every later read of 8 a lag
// of that sale: the row held 4 under a stop for 4, for good.
TEST_P(OutsideTradesConverge, AnOutsideBuyAfterTheStopSoldPartIsTheRowsWithinTheBound) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<testing::BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    ASSERT_TRUE(desk.book->fill(stop->id, 4));
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "buy", 2), "");
    ASSERT_EQ(desk.book->held(desk.ticker), 8);
    for (int read = 1; read < kReadsToAgree; ++read) {
        const Watched seen = watch_a_sync(desk);
        ASSERT_EQ(seen.held, 4) << "read " << read << ": the fewer the reads may leave";
        // The stop that sold 4 is cancelled for a stop of 4 in the first
        // pass: its sale was booked already, so the cancel raced nothing and
        // the new stop goes out at once (none rested until the next sync).
        ASSERT_EQ(seen.guarded, 4) << "read " << read;
    }
    for (int read = kReadsToAgree; read < kReadsToAgree + 5; ++read) {
        const Watched seen = watch_a_sync(desk);
        EXPECT_EQ(seen.held, 8) << "read " << read;
        EXPECT_EQ(seen.guarded, 8) << "read " << read;
    }
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 4) << "the stop's sale, once";
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// The trader buys 3 at the broker; before the reads are past the bound the
// stop sells the 5. Every read shows 3. Measured from the two points of the
// sale (5 and 0) the change left opposite sides and read as none, for
// ever: the row was flat and the 3 shares had no stop.
TEST_P(OutsideTradesConverge, AnOutsideBuyBeforeTheStopSoldTheLotIsTheRowsWithinTheBound) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    const std::optional<testing::BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "buy", 3), "");
    for (int read = 1; read <= 2; ++read) ASSERT_EQ(watch_a_sync(desk).held, 5) << "read " << read;
    ASSERT_TRUE(desk.book->fill(stop->id, 5));
    ASSERT_EQ(desk.book->held(desk.ticker), 3);
    for (int read = 1; read < kReadsToAgree; ++read) {
        const Watched seen = watch_a_sync(desk);
        ASSERT_EQ(seen.held, 0) << "read " << read;
    }
    for (int read = kReadsToAgree; read < kReadsToAgree + 5; ++read) {
        const Watched seen = watch_a_sync(desk);
        EXPECT_EQ(seen.held, 3) << "read " << read;
        EXPECT_EQ(seen.guarded, 3) << "read " << read;
    }
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 5);
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// The trader's limit sell of the lot of 10 works through the desk; the
// trader then buys 5 at the broker. Once the reads are the broker's word,
// the 5 the sale does not sell rest under a stop beside it:
// no stop went beside a working exit, and the 5 were unguarded until the
// sale ended.
TEST_P(OutsideTradesConverge, SharesBoughtOutsideWhileASaleWorksRestUnderAStopBesideIt) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    std::optional<testing::BrokerBook::Listed> sale;
    ASSERT_NO_FATAL_FAILURE(sell_the_lot_of_ten(desk, sale));
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "buy", 5), "");
    // A working row is synced by the pass as well: two reads a round.
    const Watched first = watch_a_sync(desk);
    EXPECT_EQ(first.held, 10);
    EXPECT_EQ(first.guarded, 0);
    for (int round = 2; round <= 7; ++round) {
        const Watched seen = watch_a_sync(desk);
        EXPECT_EQ(seen.held, 15) << "round " << round;
        EXPECT_EQ(seen.guarded, 5) << "round " << round;
        ASSERT_TRUE(working(desk, "sell", "limit")) << "round " << round;
        EXPECT_EQ(working(desk, "sell", "limit")->id, sale->id) << "round " << round;
        EXPECT_EQ(selling(desk), 15) << "round " << round;
    }
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// The trader's sale of the lot of 10 works, the tape falls through the
// stop level, and the trader buys 5 at the broker. No stop can rest for the
// 5 below a tape already through its level: the sale for 10 goes and the
// whole lot is sold anew. Before, the sale for 10 worked on beside 15
// held, the 5 under no stop, for as long as it worked.
TEST_P(OutsideTradesConverge, SharesBoughtOutsideWhileASaleWorksPastTheStopAreSoldWithTheLot) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    std::optional<testing::BrokerBook::Listed> sale;
    ASSERT_NO_FATAL_FAILURE(sell_the_lot_of_ten(desk, sale));
    desk.quote(98.8);
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "buy", 5), "");
    std::vector<std::int32_t> held;
    std::vector<std::int32_t> sold;
    for (int round = 1; round <= 5; ++round) {
        const Watched seen = watch_a_sync(desk);
        held.push_back(seen.held);
        sold.push_back(selling(desk));
        EXPECT_EQ(seen.guarded, 0) << "round " << round << ": no stop rests below the tape";
    }
    // The second round's read shows the 15: the sale for 10 is cancelled
    // and the lot leaves at the tape in the same pass.
    EXPECT_EQ(held, (std::vector<std::int32_t>{10, 15, 0, 0, 0}));
    EXPECT_EQ(sold, (std::vector<std::int32_t>{10, 0, 0, 0, 0}));
    EXPECT_EQ(desk.book->held(desk.ticker), 0);
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 15);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// The trader's limit sell of the lot of 10 works through the desk; the
// trader then sells some or all of it at the broker. The sale for 10 stayed
// above what was held for as long as it worked (for a flat row too, which
// the pass did not keep up while the row had no score): it is cancelled at
// the first read that shows the account, and what is held is guarded by a
// stop within the same pass. Alpaca holds shares for a working sale and
// refuses a second sale of them, so only Tradier's account can come to this.
TEST(OutsideTradesConvergeOnTradier, ASaleWorkingAboveWhatAnOutsideSaleLeftIsReplacedAtOnce) {
    for (const std::int32_t sold_outside : {4, 10}) {
        SCOPED_TRACE("the trader sells " + std::to_string(sold_outside) + " at the broker");
        MatrixDesk desk(Broker::tradier);
        ASSERT_EQ(desk.start(), "");
        std::optional<testing::BrokerBook::Listed> sale;
        ASSERT_NO_FATAL_FAILURE(sell_the_lot_of_ten(desk, sale));
        ASSERT_NE(desk.book->trade_outside(desk.ticker, "sell", sold_outside), "");
        const std::int32_t left = 10 - sold_outside;
        ASSERT_EQ(desk.book->held(desk.ticker), left);
        const Watched first = watch_a_sync(desk);
        EXPECT_FALSE(working(desk, "sell", "limit")) << "the sale for 10 with " << left << " held";
        EXPECT_EQ(first.held, left);
        EXPECT_EQ(first.guarded, left);
        EXPECT_EQ(selling(desk), left);
        for (int read = 2; read <= 6; ++read) {
            const Watched seen = watch_a_sync(desk);
            EXPECT_EQ(seen.held, left) << "read " << read;
            EXPECT_EQ(seen.guarded, left) << "read " << read;
        }
        EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    }
}

// The trader holds 10 under a stop at 99; the reads then show none, which
// the records do not explain, so the row keeps the lot with nothing to sell
// until the reads settle. The trader buys 4 more through the desk meanwhile.
// The buy adds to the lot the row keeps, under its stop level: taken for a
// fresh entry from flat, it cleared the stop level, so the stop was never
// resized, and the stop for 10 rested over the 4 held for good.
TEST_P(OutsideTradesConverge, ABuyBesideALotTheReadsDoNotShowKeepsTheLotsStopLevel) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    desk.book->hold(desk.ticker, 0, desk.price);
    const Watched kept = watch_a_sync(desk);
    ASSERT_EQ(kept.held, 0);
    ASSERT_TRUE(desk.row()->holding) << "the lot is kept, nothing of it to sell";
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 4, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> buy = working(desk, "buy", "limit");
    ASSERT_TRUE(buy) << last_result(desk);
    EXPECT_DOUBLE_EQ(desk.row()->stop_price, 99) << "the lot's stop level stays";
    ASSERT_TRUE(desk.book->fill(buy->id, 4));
    ASSERT_EQ(desk.book->held(desk.ticker), 4);
    std::vector<std::int32_t> held;
    std::vector<std::int32_t> guarded;
    for (int read = 1; read <= 6; ++read) {
        const Watched seen = watch_a_sync(desk);
        held.push_back(seen.held);
        guarded.push_back(seen.guarded);
    }
    EXPECT_EQ(held, (std::vector<std::int32_t>{4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(guarded, (std::vector<std::int32_t>{4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// The trader's buy of 4 rests below the ask through the desk, on a flat row
// and on a row that keeps a lot of 10 its reads no longer show. The row
// follows its own order: no sync adopts it again. Each sync took the
// order for one to adopt, said so in the Log, and measured the lot under it
// afresh from the shares the row had to sell (none).
TEST_P(OutsideTradesConverge, ABuyTheRowFollowsIsNeverAdoptedAgain) {
    for (const bool keeps_lot : {false, true}) {
        SCOPED_TRACE(keeps_lot ? "beside a lot the reads do not show" : "on a flat row");
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        if (keeps_lot) {
            ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
            desk.book->hold(desk.ticker, 0, desk.price);
            ASSERT_EQ(watch_a_sync(desk).held, 0);
        }
        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 4, desk.price - 0.5));
        desk.engine->tick_once();
        ASSERT_TRUE(working(desk, "buy", "limit")) << last_result(desk);
        for (int read = 1; read <= 5; ++read) sync_and_pass(desk);
        EXPECT_EQ(times_logged(desk, "Adopted working day buy"), 0);
        ASSERT_TRUE(working(desk, "buy", "limit"));
        EXPECT_EQ(desk.row()->pending_order_id, working(desk, "buy", "limit")->id);
    }
}

// The trader holds 4 under a stop and sells the 4 at the broker, which
// Tradier lets a resting stop's shares be sold. The first read of none
// leaves the row nothing to sell, and the stop for 4 goes in the same pass.
// A row that had not been scored kept the stop over the account's none
// until the change was taken.
TEST(OutsideTradesConvergeOnTradier, AStopForALotTheTraderSoldAtTheBrokerGoesAtTheFirstRead) {
    MatrixDesk desk(Broker::tradier);
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 4));
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "sell", 4), "");
    std::vector<std::int32_t> guarded;
    for (int read = 1; read <= 5; ++read) guarded.push_back(watch_a_sync(desk).guarded);
    EXPECT_EQ(guarded, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(desk.held(), 0);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

INSTANTIATE_TEST_SUITE_P(Brokers, OutsideTradesConverge, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
