#include "desk/broker_sync.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desk/broker_sync_fixture.h"

namespace kestrune {
namespace {

using testing::position_of;

constexpr std::int64_t kSyncIntervalMs = 15'000;

SymbolState held_row(const std::string& symbol, std::int32_t qty, double avg) {
    SymbolState row;
    row.symbol = symbol;
    row.set_position(qty, avg);
    return row;
}

Result<std::vector<Position>> positions(std::vector<Position> list) {
    return Result<std::vector<Position>>::success(std::move(list));
}

Result<std::vector<Position>> unreadable_positions() {
    return Result<std::vector<Position>>::failure("positions: unreadable reply", ErrorCode::failed);
}

class BrokerSyncTest : public ::testing::Test, protected testing::BrokerSyncParts {};

// Who runs a sync asked for on a command thread: the caller when the desk
// is free, else the worker's next pass (asked for and woken).
TEST_F(BrokerSyncTest, ASyncRunsOnTheCallerOnlyWhenTheDeskIsFreeElseTheWorkerIsAsked) {
    struct Case {
        const char* name;
        bool connected;
        bool worker_running;
        bool operations_busy;
        bool synced;
        int wakes;
    };
    const Case cases[] = {
        {"not connected", false, false, false, false, 0},
        {"the worker thread runs", true, true, false, false, 1},
        {"a symbol pass holds the desk", true, false, true, false, 1},
        {"the desk is free", true, false, false, true, 0},
    };
    host.set_live(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.set_connected(c.connected);
        host.set_worker_running(c.worker_running);
        host.set_operations_busy(c.operations_busy);
        sync.request_fresh();
        const int wakes_before = host.wakes();
        const int reads_before = host.positions_reads();

        EXPECT_EQ(sync.sync(), c.synced);
        EXPECT_EQ(host.wakes() - wakes_before, c.wakes);
        EXPECT_EQ(host.positions_reads() - reads_before, c.synced ? 1 : 0);
        // A sync that ran answered the request; one left to the worker keeps it.
        EXPECT_EQ(sync.resync_requested(), !c.synced);
    }
}

// The worker syncs when asked, on the paper route, or when the interval is
// up; a request neither wakes the worker nor syncs by itself.
TEST_F(BrokerSyncTest, TheWorkersSyncRunsWhenAskedOrDueAndOnlyThen) {
    host.set_live(true);
    ASSERT_TRUE(sync.sync());
    ASSERT_EQ(host.positions_reads(), 1);

    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 1) << "synced just now";

    sync.request();
    EXPECT_TRUE(sync.resync_requested());
    EXPECT_EQ(host.wakes(), 0);
    EXPECT_EQ(host.positions_reads(), 1);
    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 2);
    EXPECT_FALSE(sync.resync_requested());

    steady.advance(kSyncIntervalMs - 1);
    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 2);
    steady.advance(1);
    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 3);

    // The caller read the broker itself: nothing is due until the interval.
    sync.request();
    sync.restart_interval();
    EXPECT_FALSE(sync.resync_requested());
    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 3);

    // The route changed: due at once.
    sync.request_fresh();
    sync.run_due();
    EXPECT_EQ(host.positions_reads(), 4);
}

// A held lot the broker's positions lack is cleared only once the reads
// have lacked it past the lag bound; a failed read counts nothing and says
// the positions are not known; a read that shows the lot again ends the
// disagreement. Meanwhile the row keeps its lot with nothing to sell.
TEST_F(BrokerSyncTest, ReadsWithoutAHeldLotClearItOnlyPastTheLagBound) {
    host.set_live(true);
    host.put_row(held_row("MSFT", 5, 400));
    EXPECT_FALSE(sync.positions_known());

    struct Step {
        const char* name;
        Result<std::vector<Position>> reply;
        bool known;
        std::int32_t qty;
        bool holding;
    };
    const Step steps[] = {
        {"flat once", positions({}), true, 0, true},
        {"unreadable", unreadable_positions(), false, 0, true},
        {"held again", positions({position_of("MSFT", 5, 400)}), true, 5, true},
        {"flat once more", positions({}), true, 0, true},
        {"flat twice", positions({}), true, 0, true},
        {"flat three times", positions({}), true, 0, true},
        {"flat past the bound", positions({}), true, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        host.reply_positions(step.reply);
        ASSERT_TRUE(sync.sync());
        EXPECT_EQ(sync.positions_known(), step.known);
        EXPECT_EQ(host.row("MSFT")->qty, step.qty);
        EXPECT_EQ(host.row("MSFT")->holding, step.holding);
    }

    // The paper route always knows its positions.
    host.set_live(false);
    host.reply_positions(unreadable_positions());
    ASSERT_TRUE(sync.sync());
    EXPECT_TRUE(sync.positions_known());
}

// Broker positions the desk has no row for become watched rows once; an
// option, an empty ticker and an empty lot never do, and an unreadable
// average price does not crash the import.
TEST_F(BrokerSyncTest, OnlyEquityPositionsWithSharesAreImportedAndEachOnce) {
    host.set_live(true);
    host.reply_positions(positions({
        position_of("MSFT", 5, 400),
        position_of("AAPL240621C00190000", 1, 5),
        position_of("", 3, 10),
        position_of("IBM", 0, 150),
        position_of("NAN", 2, std::numeric_limits<double>::quiet_NaN()),
    }));
    ASSERT_TRUE(sync.sync());
    ASSERT_TRUE(sync.sync());

    EXPECT_EQ(host.watched(), (std::vector<std::string>{"MSFT", "NAN"}));
    EXPECT_EQ(host.follows(), 1);
    ASSERT_TRUE(host.row("MSFT").has_value());
    EXPECT_EQ(host.row("MSFT")->qty, 5);
    EXPECT_FALSE(host.row("AAPL240621C00190000").has_value());
    EXPECT_FALSE(host.row("IBM").has_value());
}

// A protective order sent without a reply is settled by its client id
// before anything else is placed: adopted into its slot when the broker
// holds it (also ended, when it sold shares first: the slot books the sale),
// forgotten when the broker confirms it has none, kept while the broker
// cannot say. Each settled row goes back into the table.
TEST_F(BrokerSyncTest, AProtectiveOrderWithALostReplyIsSettledByItsClientId) {
    struct Case {
        const char* name;
        ClientIdVerdict verdict;
        const char* status;
        double executed;
        ProtectiveSettle settle;
        const char* resting_stop;
        bool id_kept;
    };
    const Case cases[] = {
        {"held at the broker", ClientIdVerdict::found, "open", 0, ProtectiveSettle::adopted, "S9", false},
        {"ended at the broker", ClientIdVerdict::found, "canceled", 0, ProtectiveSettle::absent, "", false},
        {"ended after it sold", ClientIdVerdict::found, "canceled", 4, ProtectiveSettle::adopted, "S9", false},
        {"never reached it", ClientIdVerdict::absent, "", 0, ProtectiveSettle::absent, "", false},
        {"broker unreachable", ClientIdVerdict::unknown, "", 0, ProtectiveSettle::unknown, "", true},
    };
    host.set_live(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolState row = held_row("NVDA", 10, 100);
        row.protective_client_id = "kv-lost-1";
        row.protective_slot = "stop";
        row.protective_qty = 10;
        row.protective_stop = 95;
        ClientIdLookup lookup;
        lookup.verdict = c.verdict;
        lookup.order.id = "S9";
        lookup.order.symbol = "NVDA";
        lookup.order.status = c.status;
        lookup.order.quantity = 10;
        lookup.order.exec_quantity = c.executed;
        lookup.order.stop_price = 95;
        lookup.error = "timeout";
        host.reply_lookup(lookup);

        SymbolState direct = row;
        EXPECT_EQ(sync.settle_unknown_protection(direct), c.settle);
        EXPECT_EQ(direct.resting_stop_id, c.resting_stop);
        EXPECT_EQ(direct.protective_client_id.empty(), !c.id_kept);

        // The sync settles every such row first and puts the settled ones back.
        host.put_row(row);
        host.reply_positions(positions({position_of("NVDA", 10, 100)}));
        const int put_backs = host.put_backs();
        ASSERT_TRUE(sync.sync());
        EXPECT_EQ(host.put_backs() - put_backs, c.id_kept ? 0 : 1);
        EXPECT_EQ(host.row("NVDA")->resting_stop_id, c.resting_stop);
        EXPECT_EQ(host.row("NVDA")->protective_client_id.empty(), !c.id_kept);
    }

    // The paper route never asks the live broker: the id waits for live.
    host.set_live(false);
    SymbolState paper_row = held_row("NVDA", 10, 100);
    paper_row.protective_client_id = "kv-lost-2";
    EXPECT_EQ(sync.settle_unknown_protection(paper_row), ProtectiveSettle::none);
    EXPECT_EQ(paper_row.protective_client_id, "kv-lost-2");
}

// A cancelled order is let go only once the broker shows it ended with
// nothing executed; while it cannot be read or still works, the row keeps
// it and a sync is asked for.
TEST_F(BrokerSyncTest, ACanceledOrderIsLetGoOnlyWhenTheBrokerShowsItEnded) {
    struct Case {
        const char* name;
        const char* status;  // nullptr: the order cannot be read
        bool settled;
    };
    const Case cases[] = {
        {"cancelled, nothing executed", "canceled", true},
        {"still working", "open", false},
        {"unreadable", nullptr, false},
    };
    host.set_live(true);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "B" + std::to_string(++round);
        if (c.status != nullptr) {
            BrokerOrder order;
            order.id = id;
            order.symbol = "AMD";
            order.status = c.status;
            order.quantity = 10;
            host.reply_order(order);
        }
        SymbolState row;
        row.symbol = "AMD";
        row.pending_order_id = id;
        row.pending_side = OrderSide::buy;
        row.working = true;
        sync.restart_interval();

        EXPECT_EQ(sync.settle_canceled_order(row, id), c.settled);
        EXPECT_EQ(row.pending_order_id.empty(), c.settled);
        EXPECT_EQ(sync.resync_requested(), !c.settled);
    }

    // No id: settled exactly when nothing is pending.
    SymbolState flat;
    flat.symbol = "AMD";
    EXPECT_TRUE(sync.settle_canceled_order(flat, ""));
}

// A cancel the broker accepted after the order sold part of the lot: the
// shares it executed are booked when the cancel settles (on the row a pass
// holds), once in every record, and the syncs that come after book nothing
// again.
TEST_F(BrokerSyncTest, SharesACanceledOrderSoldBeforeTheCancelAreBookedOnceInEveryRecord) {
    host.set_live(true);
    host.set_cash_account(true);
    SymbolState row = held_row("NVDA", 100, 10);
    row.working = true;
    row.pending_order_id = "1201";
    row.pending_side = OrderSide::sell;
    row.pending_qty = 100;
    row.pending_status = "open";
    row.qty_at_order = 100;
    host.put_row(row);
    BrokerOrder order;
    order.id = "1201";
    order.symbol = "NVDA";
    order.side = OrderSide::sell;
    order.type = "limit";
    order.duration = "day";
    order.status = "open";
    order.quantity = 100;
    order.remaining_quantity = 100;
    order.price = 12;
    host.reply_orders(Result<std::vector<BrokerOrder>>::success({order}));
    host.reply_positions(positions({position_of("NVDA", 100, 10)}));
    ASSERT_TRUE(sync.sync());
    ASSERT_EQ(host.row("NVDA")->pending_order_id, "1201");

    // The broker sold 30 before the cancel took.
    order.status = "canceled";
    order.exec_quantity = 30;
    order.remaining_quantity = 70;
    order.avg_fill_price = 12;
    order.last_fill_price = 12;
    host.reply_order(order);
    host.reply_orders(Result<std::vector<BrokerOrder>>::success({}));
    host.reply_positions(positions({position_of("NVDA", 70, 10)}));
    SymbolState pass_row = *host.row("NVDA");
    {
        const DeskOperation pass = host.begin_pass();
        EXPECT_TRUE(sync.settle_canceled_order(pass_row, "1201"));
    }
    EXPECT_TRUE(pass_row.pending_order_id.empty());
    host.put_row(pass_row);
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(sync.sync());

    const std::optional<SymbolState> after = host.row("NVDA");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->qty, 70);
    EXPECT_TRUE(after->pending_order_id.empty());
    EXPECT_NEAR(after->realized_pnl, 30 * (12 - 10), 1e-6) << "P&L";
    const std::vector<std::string> written = records.written();
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [](const std::string& line) { return line.rfind("trade NVDA", 0) == 0; }),
              1)
        << "journal";
    const std::vector<DayTradeRecord> legs = books.day_trades(true);
    ASSERT_EQ(legs.size(), 1U) << "day-trade book";
    EXPECT_EQ(legs[0].side, OrderSide::sell);
    double settling = 0;
    for (const CashSettlement& settlement : books.pending_settlements()) settling += settlement.dollars;
    EXPECT_NEAR(settling, 30 * 12, 1e-6) << "settlement book";
}

// Going live, every row takes back the live orders the store kept for it.
TEST_F(BrokerSyncTest, GoingLiveReloadsTheLiveOrdersTheStoreKept) {
    host.keep_live_order("AMD", "B77");
    SyncRows rows;
    rows["AMD"].symbol = "AMD";
    rows["TSLA"].symbol = "TSLA";
    sync.reload_live_orders_locked(rows);
    EXPECT_EQ(rows["AMD"].pending_order_id, "B77");
    EXPECT_TRUE(rows["TSLA"].pending_order_id.empty());
}

}  // namespace
}  // namespace kestrune
