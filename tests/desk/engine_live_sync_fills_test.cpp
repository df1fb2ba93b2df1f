#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_book.h"

// A live desk's sync books every execution the broker's order records name,
// once, against a Tradier account that keeps its book: a buy whose shares a
// stop sold before any positions read showed them, a stop the desk had
// replaced that sold shares before its cancel, and a stop whose status went
// unread while its lot was cleared, at that lot's cost (whatever lot the row
// holds by the time it is read).

namespace kestrune {
namespace {

using testing::HttpReply;
using testing::TradierBook;

class EngineLiveSyncFills : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    EngineLiveSyncFills() : book(tradier) {}

    void start_live() { engine = start_live_engine(); }

    // The desk closes and opens again on its folder, live and armed, with
    // `row` as the desk last stored it: going live the row takes its orders
    // back, and its shares from the broker's.
    void reopen_live(const SymbolState& row) {
        engine.reset();
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
        start_live();
    }

    // The row as the desk holds it after `syncs` broker syncs.
    SymbolState synced(int syncs) {
        for (int sync = 0; sync < syncs; ++sync) EXPECT_TRUE(engine->sync().sync());
        return desk_row();
    }

    SymbolState desk_row() { return engine->symbol_row("SPY").value_or(SymbolState{}); }

    std::map<std::string, std::int32_t> journaled() { return testing::journaled_trades(folder.data()).shares; }

    // A bot lot's protection: a stop only.
    static void give_stop(SymbolState& row, double stop) {
        row.manual_entry = false;
        row.scaled_out = true;
        row.stop_price = stop;
    }

    TradierBook book;
    std::unique_ptr<Engine> engine;
};

// A buy the order records show filled is the row's at once, and guarded at
// once, though no positions read has shown it yet.
TEST_F(EngineLiveSyncFills, ABuyFilledWhilePositionsCannotBeReadIsTheRowsAndGuardedAtOnce) {
    start_live();
    SymbolState row;
    row.symbol = "SPY";
    OrderRequest buy;
    buy.symbol = "SPY";
    buy.side = OrderSide::buy;
    buy.quantity = 5;
    buy.limit_price = 50;
    engine->router().send(row, buy, 0, nullptr);
    ASSERT_EQ(row.pending_order_id, "7001");
    reopen_live(row);
    ASSERT_EQ(desk_row().pending_order_id, "7001");
    ASSERT_TRUE(book.fill("7001", 5));

    // The sync that learns of the fill cannot read the positions: the
    // order's record says the five were bought, so they are the row's, and
    // the trader's stop for them rests while the reads still fail.
    book.fail_next("positions", {HttpReply::text(502, "Bad Gateway")});
    SymbolState waiting = synced(1);
    ASSERT_EQ(waiting.pending_status, kWaitingForPositionStatus);
    EXPECT_TRUE(waiting.holding);
    EXPECT_EQ(waiting.qty, 5);
    book.quote("SPY", 50);
    static_cast<void>(engine->broker_session().quotes({"SPY"}));
    book.fail_next("positions", {HttpReply::text(502, "Bad Gateway")});
    std::int64_t id = 0;
    ASSERT_EQ(engine->manual_orders().enqueue(testing::manual("SPY", ManualOrderKind::stop_loss, 5, 48), id), "");
    engine->tick_once();
    const SymbolState guarded = desk_row();
    EXPECT_FALSE(guarded.resting_stop_id.empty());
    EXPECT_EQ(guarded.resting_stop_qty, 5);

    // A read shows the five: the buy is journaled once.
    for (int sync = 0; sync < 2; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"buy", 5}}));
    const SymbolState settled = desk_row();
    EXPECT_EQ(settled.qty, 5);
    EXPECT_TRUE(settled.pending_order_id.empty());
    EXPECT_FALSE(settled.working);
    EXPECT_EQ(settled.resting_stop_id, guarded.resting_stop_id);
}

// The trail can neither modify the stop nor cancel it: the old stop stays
// the row's, with no replacement beside it, and its sale is journaled once.
TEST_F(EngineLiveSyncFills, AStopThatWouldNotMoveNorCancelSellsOnceAndIsJournaledOnce) {
    book.hold("SPY", 10, 50);
    start_live();
    SymbolState row = synced(1);
    ASSERT_EQ(row.qty, 10);
    give_stop(row, 48);
    engine->sync().maintain(row, 50);
    const std::string first = row.resting_stop_id;
    ASSERT_FALSE(first.empty());

    book.fail_next("modify", {HttpReply::text(502, "Bad Gateway")});
    book.fail_next("cancel", {HttpReply::text(502, "Bad Gateway"), HttpReply::text(502, "Bad Gateway")});
    row.stop_price = 48.5;
    engine->sync().maintain(row, 50);
    ASSERT_EQ(row.resting_stop_id, first);
    ASSERT_EQ(row.stale_protective_ids, "");
    ASSERT_EQ(book.working_orders().size(), 1U) << "no replacement beside a stop that would not cancel";
    // The desk reopens with the row as it stands; its next cancel fails too.
    book.fail_next("cancel", {HttpReply::text(502, "Bad Gateway")});
    reopen_live(row);
    ASSERT_EQ(desk_row().resting_stop_id, first);
    ASSERT_EQ(desk_row().qty, 10);

    // The old stop sells the lot before its cancel is retried again.
    ASSERT_TRUE(book.fill(first, 10));
    for (int sync = 0; sync < 4; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"sell", 10}}));
    const SymbolState settled = desk_row();
    EXPECT_EQ(settled.qty, 0);
    EXPECT_EQ(settled.stale_protective_ids, "");
    EXPECT_DOUBLE_EQ(settled.realized_pnl, (48 - 50) * 10);
}

TEST_F(EngineLiveSyncFills, AStopUnreadWhileTheReadsLackTheLotIsJournaledWhenItIsRead) {
    book.hold("SPY", 7, 50);
    start_live();
    SymbolState row = synced(1);
    ASSERT_EQ(row.qty, 7);
    give_stop(row, 48);
    engine->sync().maintain(row, 50);
    ASSERT_FALSE(row.resting_stop_id.empty());
    reopen_live(row);
    ASSERT_EQ(desk_row().resting_stop_id, row.resting_stop_id);
    ASSERT_EQ(desk_row().qty, 7);

    // The stop sells the lot; two syncs see no position and cannot read
    // the stop's status: the row keeps the lot, with nothing to sell.
    ASSERT_TRUE(book.fill(row.resting_stop_id, 7));
    const HttpReply fault = HttpReply::text(502, "Bad Gateway");
    book.fail_next("orders", {fault, fault});
    book.fail_next("order", {fault, fault});
    for (int sync = 0; sync < 2; ++sync) EXPECT_TRUE(engine->sync().sync());
    ASSERT_EQ(desk_row().qty, 0);
    ASSERT_TRUE(desk_row().holding);

    for (int sync = 0; sync < 3; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"sell", 7}}));
    EXPECT_EQ(desk_row().stale_protective_ids, "");
    // Measured against the cleared lot's cost, not the flat row's none.
    EXPECT_DOUBLE_EQ(desk_row().realized_pnl, (48 - 50) * 7);
    EXPECT_EQ(desk_row().stale_cost_bases, "");
}

TEST_F(EngineLiveSyncFills, AStaleStopsLateSaleIsMeasuredAgainstItsOwnLotNotANewerOne) {
    book.hold("SPY", 7, 50);
    start_live();
    SymbolState row = synced(1);
    give_stop(row, 48);
    engine->sync().maintain(row, 50);
    const std::string stop = row.resting_stop_id;
    ASSERT_FALSE(stop.empty());
    reopen_live(row);

    // The stop sells the lot; its status goes unread for two syncs, and
    // for one more while the account takes a newer lot bought at 60
    // elsewhere.
    ASSERT_TRUE(book.fill(stop, 7));
    const HttpReply fault = HttpReply::text(502, "Bad Gateway");
    book.fail_next("orders", {fault, fault});
    book.fail_next("order", {fault, fault});
    for (int sync = 0; sync < 2; ++sync) EXPECT_TRUE(engine->sync().sync());
    ASSERT_EQ(desk_row().qty, 0);
    book.hold("SPY", 4, 60);
    book.fail_next("orders", {fault});
    book.fail_next("order", {fault, fault});
    ASSERT_EQ(synced(1).qty, 4) << "no more than the read shows while the stop goes unread";

    // The stop is read at last: its sale is booked once. The four the reads
    // show lie within that sale, which a read may lag however long: the row
    // sells none of them while they do.
    for (int sync = 0; sync <= kMostLaggingReads + 1; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"sell", 7}}));
    EXPECT_EQ(desk_row().stale_protective_ids, "");
    EXPECT_EQ(desk_row().qty, 0);
    // Sold at 48 out of the lot bought at 50, not the one bought at 60.
    EXPECT_DOUBLE_EQ(desk_row().realized_pnl, (48 - 50) * 7);
}

// The row's share records were stored damaged while a sale of 4 of its 10
// shares works: they begin again at the 6 the row holds, the 4 the sale
// executed already part of them, and the trader's lot stays the trader's.
class DamagedShareRecords : public EngineLiveSyncFills, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedShareRecords, BeginAtTheLotWithoutTakingFollowedOrdersAgain) {
    book.hold("SPY", 10, 50);
    start_live();
    SymbolState row = synced(1);
    ASSERT_EQ(row.qty, 10);
    row.manual_entry = true;
    OrderRequest sale;
    sale.symbol = "SPY";
    sale.side = OrderSide::sell;
    sale.quantity = 10;
    sale.limit_price = 51;
    engine->router().send(row, sale, 0, nullptr);
    ASSERT_FALSE(row.pending_order_id.empty());
    const std::string sale_id = row.pending_order_id;
    reopen_live(row);
    ASSERT_TRUE(book.fill(sale_id, 4));
    ASSERT_EQ(synced(1).qty, 6);

    SymbolState stored = desk_row();
    stored.share_records = GetParam();
    reopen_live(stored);
    for (int sync = 1; sync <= 5; ++sync) {
        const SymbolState kept = synced(1);
        EXPECT_EQ(kept.qty, 6) << "sync " << sync;
        EXPECT_TRUE(kept.manual_entry) << "sync " << sync;
    }
    ASSERT_TRUE(book.fill(sale_id, 6));
    const SymbolState sold = synced(2);
    EXPECT_EQ(sold.qty, 0);
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"sell", 10}}));
}

INSTANTIATE_TEST_SUITE_P(Texts, DamagedShareRecords,
                         ::testing::Values("not records", "-10;-10;-10;0;", "6;6;6;0;;sale=x", ""));

}  // namespace
}  // namespace kestrune
