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

// A buy the order records show filled is the row's at once, but none of it
// is sold or guarded by a stop before a read shows it: a stop for shares no
// read has shown could sell what the account never held.
TEST_F(EngineLiveSyncFills, ABuyFilledWhilePositionsCannotBeReadIsSoldOnlyOnceAReadShowsIt) {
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

    // The sync that learns of the fill cannot read the positions: the row
    // waits, with the lot and nothing to sell; the trader's stop for the
    // five is refused while the pass's sync cannot read them either.
    book.fail_next("positions", {HttpReply::text(502, "Bad Gateway")});
    SymbolState waiting = synced(1);
    ASSERT_EQ(waiting.pending_status, kWaitingForPositionStatus);
    EXPECT_TRUE(waiting.holding);
    EXPECT_EQ(waiting.qty, 0);
    book.quote("SPY", 50);
    static_cast<void>(engine->broker_session().quotes({"SPY"}));
    book.fail_next("positions", {HttpReply::text(502, "Bad Gateway")});
    std::int64_t id = 0;
    EXPECT_NE(engine->manual_orders().enqueue(testing::manual("SPY", ManualOrderKind::stop_loss, 5, 48), id), "");
    engine->tick_once();
    EXPECT_TRUE(desk_row().resting_stop_id.empty());

    // A read shows the five: the lot is the row's to sell and guard, and
    // the buy is journaled once.
    for (int sync = 0; sync < 2; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"buy", 5}}));
    const SymbolState settled = desk_row();
    EXPECT_EQ(settled.qty, 5);
    EXPECT_TRUE(settled.pending_order_id.empty());
    EXPECT_FALSE(settled.working);
    ASSERT_EQ(engine->manual_orders().enqueue(testing::manual("SPY", ManualOrderKind::stop_loss, 5, 48), id), "");
    engine->tick_once();
    EXPECT_FALSE(desk_row().resting_stop_id.empty());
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
    ASSERT_EQ(synced(1).qty, 4) << "the smaller of the row's lot and the read";

    // The newer lot is the broker's word once the reads outlast the bound.
    for (int sync = 0; sync <= kMostLaggingReads + 1; ++sync) EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(journaled(), (std::map<std::string, std::int32_t>{{"sell", 7}}));
    EXPECT_EQ(desk_row().stale_protective_ids, "");
    EXPECT_EQ(desk_row().qty, 4);
    // Sold at 48 out of the lot bought at 50, not the one bought at 60.
    EXPECT_DOUBLE_EQ(desk_row().realized_pnl, (48 - 50) * 7);
}

}  // namespace
}  // namespace kestrune
