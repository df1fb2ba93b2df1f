#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/executed_shares_steps.h"
#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"

// A live row holds what its own order records say it bought or sold,
// however long the positions reads lag them, on either fake broker: bought
// shares are the row's and guarded at once, sold ones are never sold or
// stopped again. A read decides only what no record explains: shares the
// trader bought or sold at the broker, outside the desk.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::BrokerBook;
using testing::manual;
using namespace executed_shares;

class RecordedExecutions : public ::testing::TestWithParam<Broker> {};

// The stop sells 4 of a lot of 10 while twelve reads still show 10: the row
// holds 6 all along, the stop keeps working for those 6 and is never
// cancelled for a resize to 10.
TEST_P(RecordedExecutions, ASaleTheRecordsReportStandsThroughALongLag) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    desk.book->lag_positions(12);
    ASSERT_TRUE(desk.book->fill(stop->id, 4));
    for (int read = 1; read <= 12; ++read) {
        sync_and_pass(desk);
        ASSERT_EQ(desk.held(), 6) << "read " << read;
        const std::optional<BrokerBook::Listed> guard = working(desk, "sell", "stop");
        ASSERT_TRUE(guard) << "read " << read;
        EXPECT_EQ(guard->id, stop->id) << "read " << read;
        EXPECT_EQ(selling(desk), 6) << "read " << read;
    }
    EXPECT_EQ(times_logged(desk, "taking the broker's"), 0);
    settle(desk);
    EXPECT_EQ(desk.held(), 6);
    EXPECT_EQ(desk.book->held(desk.ticker), 6);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// The trader buys 3 at the broker, outside the desk; three reads show 8.
// The trader then sells the 5 the row holds and it fills while the next
// read still shows 8. Measured from the sale that read may lag, the change
// is the same 3 the reads showed before: the row takes 3, never the 8.
TEST_P(RecordedExecutions, AnOutsideBuyIsTakenAsItsOwnChangeNotAsTheRead) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    desk.book->hold(desk.ticker, 8, desk.price);
    for (int read = 1; read <= 3; ++read) {
        sync_and_pass(desk);
        ASSERT_EQ(desk.held(), 5) << "read " << read;
    }
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, 5, desk.price - 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> sell = working(desk, "sell", "limit");
    ASSERT_TRUE(sell) << last_result(desk);
    ASSERT_EQ(sell->remaining, 5);
    desk.book->lag_positions(1);
    ASSERT_TRUE(desk.book->fill(sell->id, 5));
    sync_and_pass(desk);
    EXPECT_EQ(desk.held(), 3);
    EXPECT_EQ(selling(desk), 3) << "the trader's stop guards the 3, no more";
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, desk.held(), desk.price + 0.5));
    desk.engine->tick_once();
    EXPECT_EQ(selling(desk), 3) << "the trader's sell of all";
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 5);
}

// The trader sells 2 at the broker, outside the desk: a read shows 3. The
// trader then sells those 3 through the desk; they fill, and the next read
// still shows 3. The outside sale stands: nothing is left to sell.
TEST_P(RecordedExecutions, AnOutsideSaleStandsThroughAReadThatLagsTheDesksSale) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    desk.book->hold(desk.ticker, 3, desk.price);
    sync_and_pass(desk);
    ASSERT_EQ(desk.held(), 3);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, 3, desk.price - 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> sell = working(desk, "sell", "limit");
    ASSERT_TRUE(sell) << last_result(desk);
    ASSERT_EQ(sell->remaining, 3);
    desk.book->lag_positions(1);
    ASSERT_TRUE(desk.book->fill(sell->id, 3));
    sync_and_pass(desk);
    EXPECT_EQ(desk.held(), 0);
    EXPECT_EQ(selling(desk), 0);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    settle(desk);
    EXPECT_EQ(desk.held(), 0);
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 3);
}

// The trader's buy fills, from flat or on top of a lot, while the reads lag
// it one to twelve reads: the bought shares are the row's at once, the
// lot stays the trader's, and a stop covers all of it within a sync.
TEST_P(RecordedExecutions, SharesBoughtWhileTheReadsLagAreTheRowsAndGuardedAtOnce) {
    const struct {
        const char* what;
        std::int32_t lot;  // held under the trader's stop before the buy
        std::int32_t bought;
        int lagging_reads;
    } cases[] = {
        {"5 from flat, 3 lagging reads", 0, 5, 3},
        {"5 from flat, 12 lagging reads", 0, 5, 12},
        {"4 on 15, 1 lagging read", 15, 4, 1},
        {"4 on 15, 12 lagging reads", 15, 4, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        if (c.lot > 0) {
            ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, c.lot));
        }
        desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, c.bought, desk.price + 0.01));
        desk.engine->tick_once();
        const std::optional<BrokerBook::Listed> buy = working(desk, "buy", "limit");
        ASSERT_TRUE(buy);
        desk.book->lag_positions(c.lagging_reads);
        ASSERT_TRUE(desk.book->fill(buy->id, c.bought));
        const std::int32_t held = c.lot + c.bought;
        sync_and_pass(desk);
        if (c.lot == 0) {
            // The trader's own stop for the lot is taken while the reads lag.
            desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, held, 99));
            desk.engine->tick_once();
            std::string message;
            ASSERT_EQ(last_result(desk, &message), "done") << message;
        }
        for (int read = 1; read <= c.lagging_reads + 2; ++read) {
            ASSERT_EQ(desk.held(), held) << "read " << read;
            const std::optional<SymbolState> row = desk.row();
            ASSERT_TRUE(row);
            EXPECT_TRUE(row->manual_entry) << "read " << read;
            const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
            ASSERT_TRUE(stop) << "read " << read;
            EXPECT_EQ(stop->remaining, held) << "read " << read;
            sync_and_pass(desk);
        }
        EXPECT_EQ(times_logged(desk, "clearing local lot"), 0);
        EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["buy"], held);
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    }
}

// The broker holds the 10 shares of the trader's filled buy, but every read
// of the order says it executed 1e18: no record can be believed, so the
// reads are the broker's word once they have shown the same 10 past the
// bound, and the trader's stop for them is taken.
TEST_P(RecordedExecutions, ABuyWhoseOrderReadsUntrueEveryTimeIsTakenFromTheReadsPastTheBound) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 10, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> buy = working(desk, "buy", "limit");
    ASSERT_TRUE(buy);
    ASSERT_TRUE(desk.book->fill(buy->id, 10));
    desk.book->misreport(buy->id, "1e18", "filled");
    for (int read = 1; read <= kMostLaggingReads; ++read) {
        static_cast<void>(desk.engine->sync().sync());
        ASSERT_EQ(desk.held(), 0) << "read " << read;
    }
    static_cast<void>(desk.engine->sync().sync());
    ASSERT_EQ(desk.held(), 10);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 10, 99));
    desk.engine->tick_once();
    std::string message;
    EXPECT_EQ(last_result(desk, &message), "done") << message;
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 10);
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["buy"], 0) << "nothing booked from an untrue record";
}

// The reads showed 11 past the bound (1 bought outside the desk), then the
// trader sells 1 outside while they lag. The stop's resize to 11 is refused
// for want of shares: a stop for the 10 the broker takes guards the lot,
// and the row keeps what its records say until the reads show the sale and
// it is taken past the bound.
TEST_P(RecordedExecutions, AStopRefusedForMoreSharesThanHeldGuardsWhatTheBrokerAccepts) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    desk.book->hold(desk.ticker, 11, desk.price);
    for (int read = 0; read <= kMostLaggingReads; ++read) static_cast<void>(desk.engine->sync().sync());
    ASSERT_EQ(desk.held(), 11);
    desk.book->lag_positions(12);
    desk.book->hold(desk.ticker, 10, desk.price);
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop) << "the lot has no stop";
    EXPECT_EQ(stop->remaining, 10);
    EXPECT_EQ(desk.held(), 11);
    for (int read = 1; read <= 12; ++read) {
        sync_and_pass(desk);
        EXPECT_EQ(desk.held(), 11) << "read " << read;
        EXPECT_EQ(selling(desk), 10) << "read " << read;
    }
    for (int read = 13; read <= 12 + kMostLaggingReads + 1; ++read) {
        sync_and_pass(desk);
        EXPECT_EQ(selling(desk), 10) << "read " << read;
    }
    EXPECT_EQ(desk.held(), 10);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Brokers, RecordedExecutions, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
