#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_book.h"

// A live desk's orders through the Engine against a Tradier account that
// keeps its book: lost and refused replies, adopted orders, shrunk exits and
// short covers.

namespace kestrune {
namespace {

using testing::TradierBook;

class EngineLiveSend : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    EngineLiveSend() : book(tradier) {}

    void start_live() { engine = start_live_engine(); }

    static OrderRequest limit(const std::string& symbol, OrderSide side, std::int32_t shares, double price) {
        OrderRequest request;
        request.symbol = symbol;
        request.side = side;
        request.quantity = shares;
        request.limit_price = price;
        return request;
    }

    // A buy of SPY sent while the broker meets its place with `fault`.
    SymbolState send_buy_meeting(TradierBook::PlaceFault fault, const OrderRequest& buy) {
        book.script_places({fault});
        SymbolState row;
        row.symbol = "SPY";
        engine->router().send(row, buy, 0, nullptr);
        return row;
    }

    // The desk closes and opens again on its folder, live and armed, with
    // `row` as it was stored when the send returned: going live the row takes
    // its order back and its shares from the broker's, in one sync. The row
    // as the desk holds it then.
    SymbolState reopened(const SymbolState& row) {
        engine.reset();
        EXPECT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
        start_live();
        return desk_row(row.symbol);
    }

    // The row as the desk holds it after `syncs` more broker syncs.
    SymbolState synced(const std::string& symbol, int syncs) {
        for (int sync = 0; sync < syncs; ++sync) EXPECT_TRUE(engine->sync().sync());
        return desk_row(symbol);
    }

    SymbolState desk_row(const std::string& symbol) { return engine->symbol_row(symbol).value_or(SymbolState{}); }

    std::map<std::string, std::int32_t> journaled() { return testing::journaled_trades(folder.data()).shares; }

    TradierBook book;
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineLiveSend, TheResendAfterALostReplyCarriesTheRowsClientId) {
    start_live();
    const OrderRequest buy = limit("SPY", OrderSide::buy, 5, 500);
    SymbolState row = send_buy_meeting(TradierBook::PlaceFault::lose_before_booking, buy);
    const std::string client_id = row.pending_client_id;
    ASSERT_FALSE(client_id.empty());
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_TRUE(book.posts_by_tag().empty()) << "nothing was booked";

    engine->router().send(row, buy, 0, nullptr);
    EXPECT_EQ(book.posts_by_tag(), (std::map<std::string, int>{{client_id, 1}}));
    EXPECT_EQ(row.pending_order_id, "7001");
    EXPECT_EQ(row.pending_client_id, client_id);
}

TEST_F(EngineLiveSend, APlaceAnsweredWithAnErrorAfterTheBrokerTookItEndsWithTheOrderAdopted) {
    struct Case {
        const char* symbol;
        TradierBook::PlaceFault fault;
        bool by_sync;  // a reply without an answer is settled by the sync
    };
    start_live();
    for (const Case& each : {Case{"SPY", TradierBook::PlaceFault::book_and_refuse, false},
                             Case{"QQQ", TradierBook::PlaceFault::book_and_fail, true}}) {
        SCOPED_TRACE(each.symbol);
        book.script_places({each.fault});
        SymbolState row;
        row.symbol = each.symbol;
        std::string message;
        engine->router().send(row, limit(each.symbol, OrderSide::buy, 5, 50), 0, &message);
        if (!each.by_sync) {
            EXPECT_EQ(message, "");
        }
        const SymbolState followed = each.by_sync ? reopened(row) : row;
        EXPECT_TRUE(followed.working);
        ASSERT_FALSE(row.pending_client_id.empty());
        EXPECT_EQ(book.posts_by_tag()[row.pending_client_id], 1);
        bool found = false;
        for (const TradierBook::Listed& order : book.working_orders()) {
            if (order.tag != row.pending_client_id) continue;
            found = true;
            EXPECT_EQ(followed.pending_order_id, order.id);
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(EngineLiveSend, AnAdoptedOrderThatFilledInPartCarriesOnlyItsExecutedShares) {
    start_live();
    const SymbolState row =
        send_buy_meeting(TradierBook::PlaceFault::book_and_cut, limit("SPY", OrderSide::buy, 10, 50));
    ASSERT_TRUE(row.pending_order_id.empty()) << "the reply was lost";
    ASSERT_TRUE(book.fill("7001", 4));

    // The desk, opened again, finds the order by its client id with 4 of its
    // 10 shares done; then it ends at the broker.
    reopened(row);
    const SymbolState partly = synced("SPY", 1);
    EXPECT_EQ(partly.pending_order_id, "7001");
    EXPECT_EQ(partly.qty, 4);
    ASSERT_TRUE(book.end("7001"));
    const SymbolState ended = synced("SPY", 2);
    EXPECT_EQ(ended.qty, 4);
    EXPECT_TRUE(ended.pending_order_id.empty());
    EXPECT_EQ(journaled()["buy"], 4);
}

TEST_F(EngineLiveSend, AnExitAskingForMoreSharesThanHeldGoesOutForTheHolding) {
    book.hold("SPY", 4, 50);
    start_live();
    SymbolState row;
    row.symbol = "SPY";
    row.set_position(4, 50);
    engine->router().send(row, limit("SPY", OrderSide::sell, 10, 51), 0, nullptr);
    ASSERT_EQ(book.working_orders().size(), 1U);
    EXPECT_EQ(book.working_orders()[0].remaining, 4);
    EXPECT_EQ(row.pending_qty, 4);
}

TEST_F(EngineLiveSend, ALiveShortCoverRealisesTheAverageLessThePriceOnTheRow) {
    // A live desk watching SPY, which the account holds short.
    book.hold("SPY", -10, 50);
    SymbolState watched;
    watched.symbol = "SPY";
    SymbolState row = reopened(watched);
    ASSERT_EQ(row.side, 2);
    ASSERT_EQ(row.qty, 10);
    ASSERT_DOUBLE_EQ(row.avg_price, 50);
    const double before = row.realized_pnl;

    engine->router().send(row, limit("SPY", OrderSide::buy_to_cover, 10, 48), 0, nullptr);
    ASSERT_FALSE(row.pending_order_id.empty());
    const SymbolState covering = reopened(row);
    ASSERT_EQ(covering.pending_order_id, row.pending_order_id);
    ASSERT_EQ(covering.qty, 10);
    ASSERT_TRUE(book.fill(row.pending_order_id, 10));
    const SymbolState covered = synced("SPY", 1);
    EXPECT_DOUBLE_EQ(covered.realized_pnl - before, (50 - 48) * 10);
    EXPECT_EQ(covered.qty, 0);
    EXPECT_EQ(journaled()["buy_to_cover"], 10);
}

}  // namespace
}  // namespace kestrune
