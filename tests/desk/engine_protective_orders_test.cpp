#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/filling_tradier.h"
#include "desk/seeded_desk_folder.h"
#include "journal/journal_paths.h"

// Protective stops and targets are followed by their client ids on both
// brokers: a lost reply never leads to a second order for the same shares.

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::FillingTradier;
using testing::HttpReply;

class EngineProtectiveOrders : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void start_live(bool alpaca_desk) {
        alpaca.paper().route("GET", "/v2/positions",
                             HttpReply::text(200, R"([{"symbol":"AAPL","asset_class":"us_equity",)"
                                                  R"("qty":"10","side":"long","avg_entry_price":"168.25"}])"));
        engine = make_engine(engine_options());
        if (alpaca_desk) use_alpaca(*engine);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_TRUE(engine->set_live(true, false));
        EXPECT_TRUE(engine->arm_orders().ok());
    }

    // The desk closes and opens again on its folder, live and armed, with
    // `row` as the desk last stored it: going live the row takes its orders
    // back, and its shares from the broker's.
    void reopen_live(bool alpaca_desk, const SymbolState& row) {
        engine.reset();
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
        start_live(alpaca_desk);
    }

    // 10 shares: a stop for 7 and a target for 3.
    static SymbolState held(const std::string& symbol, double avg, double stop, double target, double last) {
        SymbolState row;
        row.symbol = symbol;
        row.set_position(10, avg);
        row.stop_price = stop;
        row.target_price = target;
        row.last_price = last;
        return row;
    }

    // A live buy limit of the row sent through the desk; the order id it got.
    std::string send_buy(SymbolState& row, std::int32_t shares, double limit) {
        OrderRequest buy;
        buy.symbol = row.symbol;
        buy.quantity = shares;
        buy.limit_price = limit;
        std::string message;
        engine->router().send(row, buy, 0, &message);
        return row.pending_order_id.empty() ? message : row.pending_order_id;
    }

    // Journaled shares by "<symbol> <side>".
    std::map<std::string, std::int32_t> journaled() {
        std::map<std::string, std::int32_t> shares;
        std::istringstream lines(
            testing::DeskFolder::read(journal_session_path(folder.data(), folder.wall.now_ms(), folder.wall)));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_object() || record.value("kind", "") != "trade") continue;
            shares[record.value("symbol", "") + " " + record.value("order_side", "")] += record.value("quantity", 0);
        }
        return shares;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EngineProtectiveOrders, AnAlpacaTargetWhoseReplyIsLostIsLookedUpByItsClientIdAndNeverPlacedTwice) {
    start_live(true);
    alpaca.script_places({FakeAlpaca::PlaceFault::none, FakeAlpaca::PlaceFault::book_and_lose_reply});
    // The broker cannot be asked at once either, nor on the sell below.
    alpaca.paper().fail_next("GET", "/v2/orders:by_client_order_id",
                             {HttpReply::text(503, "busy"), HttpReply::text(503, "busy")});
    SymbolState row = held("AAPL", 168.25, 160, 180, 170);
    engine->sync().maintain(row, 170);

    std::vector<nlohmann::json> placed = alpaca.placed_orders();
    ASSERT_EQ(placed.size(), 2U);
    const std::string stop_id = placed[0].value("client_order_id", "");
    const std::string target_id = placed[1].value("client_order_id", "");
    EXPECT_EQ(stop_id.rfind("kv-AAPL-sell-7-16000-", 0), 0U) << stop_id;
    EXPECT_EQ(target_id.rfind("kv-AAPL-sell-3-18000-", 0), 0U) << target_id;
    EXPECT_FALSE(row.resting_stop_id.empty());
    EXPECT_TRUE(row.resting_target_id.empty());
    EXPECT_EQ(row.protective_client_id, target_id);

    // The trader's sell of the whole lot waits: the target may hold 3 of its shares.
    OrderRequest sell;
    sell.symbol = "AAPL";
    sell.side = OrderSide::sell;
    sell.quantity = 10;
    sell.type = "market";
    sell.note = "manual sell";
    std::string message;
    engine->router().send(row, sell, 0, &message);
    EXPECT_EQ(message, "A protective order of AAPL has no known outcome yet");
    EXPECT_EQ(alpaca.placed_orders().size(), 2U);

    // The next call finds the target by its id and follows it.
    engine->sync().maintain(row, 170);
    engine->sync().maintain(row, 170);
    EXPECT_EQ(alpaca.placed_orders().size(), 2U) << "nothing placed twice";
    ASSERT_FALSE(row.resting_target_id.empty());
    EXPECT_EQ(row.resting_target_qty, 3);
    EXPECT_TRUE(row.protective_client_id.empty());
    const std::vector<nlohmann::json> orders = alpaca.orders();
    ASSERT_EQ(orders.size(), 2U);
    EXPECT_EQ(row.resting_target_id, orders[1].value("id", ""));
}

TEST_F(EngineProtectiveOrders, TradierStopsAndPairsWhoseRepliesAreLostAreFollowedByTheirTags) {
    FillingTradier broker(tradier);
    start_live(false);
    broker.lose_replies(2);
    SymbolState row = held("SPY", 512.34, 506, 530, 515);
    engine->sync().maintain(row, 515);
    engine->sync().maintain(row, 515);

    const std::map<std::string, int> posts = broker.posts_by_tag();
    ASSERT_EQ(posts.size(), 2U) << "a stop and a pair, each under its own tag";
    for (const auto& [tag, count] : posts) {
        EXPECT_FALSE(tag.empty());
        EXPECT_EQ(count, 1) << tag;
    }
    EXPECT_EQ(row.resting_stop_id, "5001");
    EXPECT_EQ(row.resting_stop_qty, 7);
    EXPECT_EQ(row.resting_target_id, "5002");
    EXPECT_EQ(row.resting_target_qty, 3);
    EXPECT_TRUE(row.protective_client_id.empty());
}

TEST_F(EngineProtectiveOrders, ALostReplacementStopIsFollowedAfterTheStopItReplacesIsCancelled) {
    FillingTradier broker(tradier);
    start_live(false);
    SymbolState row = held("SPY", 512.34, 506, 0, 515);
    row.scaled_out = true;  // the whole lot rests on the stop
    row.set_position(6, 512.34);
    engine->sync().maintain(row, 515);
    ASSERT_EQ(row.resting_stop_id, "5001");
    ASSERT_EQ(row.resting_stop_qty, 6);

    // The lot grows: the stop is replaced, and the replacement's reply is lost.
    row.set_position(10, 512.34);
    broker.lose_replies(1);
    broker.fail_order_reads(2);  // the lookup at once and the one before the target
    engine->sync().maintain(row, 515);
    EXPECT_TRUE(row.resting_stop_id.empty()) << "the old stop went first: the two would sell 16 of 10";
    EXPECT_FALSE(row.protective_client_id.empty());

    engine->sync().maintain(row, 515);
    engine->sync().maintain(row, 515);
    EXPECT_EQ(row.resting_stop_id, "5002");
    EXPECT_EQ(row.resting_stop_qty, 10);
    EXPECT_EQ(row.stale_protective_ids, "");
    int posts = 0;
    for (const auto& [tag, count] : broker.posts_by_tag()) posts += count;
    EXPECT_EQ(posts, 2) << "one stop, one replacement";
}

TEST_F(EngineProtectiveOrders, AStopFillIsBookedWhenABuyOfTheSameRowFilledBeforeTheSync) {
    FillingTradier broker(tradier);
    broker.hold("SPY", 10);
    start_live(false);
    SymbolState row = held("SPY", 10, 9.5, 0, 10.2);
    row.scaled_out = true;
    engine->sync().maintain(row, 10.2);
    ASSERT_EQ(row.resting_stop_id, "5001");
    ASSERT_EQ(send_buy(row, 5, 10), "5002");
    reopen_live(false, row);
    ASSERT_EQ(engine->symbol_row("SPY").value_or(SymbolState{}).resting_stop_id, "5001");
    ASSERT_EQ(engine->symbol_row("SPY").value_or(SymbolState{}).pending_order_id, "5002");

    // The stop sells the lot, then the buy fills: the account holds 5.
    ASSERT_TRUE(broker.fill_order("5001", 10));
    ASSERT_TRUE(broker.fill_order("5002", 5));
    ASSERT_TRUE(engine->sync().sync());
    ASSERT_TRUE(engine->sync().sync());

    const std::map<std::string, std::int32_t> shares = journaled();
    EXPECT_EQ(shares.count("SPY sell") ? shares.at("SPY sell") : 0, 10);
    EXPECT_EQ(shares.count("SPY buy") ? shares.at("SPY buy") : 0, 5);
    const std::optional<SymbolState> synced = engine->symbol_row("SPY");
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(synced->qty, 5);
    EXPECT_NE(synced->resting_stop_id, "5001");
    EXPECT_TRUE(synced->pending_order_id.empty());
}

TEST_F(EngineProtectiveOrders, TheEmergencyExitBooksWhatAPartlyFilledEntryExecutedAndSellsTheWholeLot) {
    FillingTradier broker(tradier);
    broker.hold("SPY", 6);
    start_live(false);
    ASSERT_EQ(engine->market().market_text(), "open");
    SymbolState row = held("SPY", 10, 9.5, 0, 10.2);
    row.set_position(6, 10);
    row.scaled_out = true;
    ASSERT_EQ(send_buy(row, 5, 10), "5001");
    ASSERT_TRUE(broker.fill_order("5001", 3));

    // The stop is through the tape: the entry is cancelled and the lot sold.
    engine->sync().maintain(row, 9.49);
    EXPECT_EQ(row.qty, 9);
    const std::map<std::string, std::int32_t> shares = journaled();
    EXPECT_EQ(shares.count("SPY buy") ? shares.at("SPY buy") : 0, 3);
    const auto orders = tradier.requests_to(std::string("/accounts/") + FakeTradier::kAccount + "/orders");
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(orders.back().method, "POST");
    EXPECT_NE(orders.back().body.find("type=market"), std::string::npos) << orders.back().body;
    EXPECT_NE(orders.back().body.find("quantity=9"), std::string::npos) << orders.back().body;
}

TEST_F(EngineProtectiveOrders, ALotTheBrokerNoLongerHoldsLeavesTheRowWhileItsBuyWorks) {
    FillingTradier broker(tradier);
    broker.hold("SPY", 10);
    start_live(false);
    SymbolState row = held("SPY", 10, 9.5, 0, 10.2);
    ASSERT_EQ(send_buy(row, 5, 9.9), "5001");
    reopen_live(false, row);
    ASSERT_EQ(engine->symbol_row("SPY").value_or(SymbolState{}).qty, 10);
    ASSERT_EQ(engine->symbol_row("SPY").value_or(SymbolState{}).pending_order_id, "5001");

    // The account holds no SPY on two reads.
    broker.hold("SPY", 0);
    ASSERT_TRUE(engine->sync().sync());
    ASSERT_TRUE(engine->sync().sync());
    const std::optional<SymbolState> synced = engine->symbol_row("SPY");
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(synced->qty, 0);
    EXPECT_EQ(synced->pending_order_id, "5001");
    EXPECT_TRUE(synced->working);

    // The buy fills: the row holds what it bought, booked once.
    ASSERT_TRUE(broker.fill_order("5001", 5));
    ASSERT_TRUE(engine->sync().sync());
    EXPECT_EQ(engine->symbol_row("SPY")->qty, 5);
    const std::map<std::string, std::int32_t> shares = journaled();
    EXPECT_EQ(shares.count("SPY buy") ? shares.at("SPY buy") : 0, 5);
}

TEST_F(EngineProtectiveOrders, AClientIdGoesOutAgainOnlyWithTheOrderItWasMadeFor) {
    start_live(true);
    alpaca.script_places({FakeAlpaca::PlaceFault::lose_before_booking});
    OrderRequest buy;
    buy.symbol = "MSFT";
    buy.quantity = 5;
    buy.limit_price = 400;

    // The same order resent after a lost reply carries its id again.
    SymbolState resent;
    resent.symbol = "MSFT";
    engine->router().send(resent, buy, 0, nullptr);
    const std::string first_id = resent.pending_client_id;
    ASSERT_FALSE(first_id.empty());
    EXPECT_TRUE(alpaca.placed_orders().empty());
    engine->router().send(resent, buy, 0, nullptr);
    ASSERT_EQ(alpaca.placed_orders().size(), 1U);
    EXPECT_EQ(alpaca.placed_orders()[0].value("client_order_id", ""), first_id);
    EXPECT_FALSE(resent.pending_order_id.empty());

    // A send that never reached the broker: the next order of another
    // size and price is another intent, with its own id.
    alpaca.script_places({FakeAlpaca::PlaceFault::lose_before_booking});
    SymbolState row;
    row.symbol = "AMD";
    buy.symbol = "AMD";
    engine->router().send(row, buy, 0, nullptr);
    const std::string lost_id = row.pending_client_id;
    ASSERT_FALSE(lost_id.empty());
    reopen_live(true, row);
    ASSERT_TRUE(engine->sync().sync());
    row = *engine->symbol_row("AMD");
    ASSERT_FALSE(row.working);
    OrderRequest other = buy;
    other.quantity = 6;
    other.limit_price = 399;
    engine->router().send(row, other, 0, nullptr);
    ASSERT_EQ(alpaca.placed_orders().size(), 2U);
    const std::string second_id = alpaca.placed_orders()[1].value("client_order_id", "");
    EXPECT_NE(second_id, lost_id);
    EXPECT_EQ(second_id.rfind("kv-AMD-buy-6-39900-", 0), 0U) << second_id;
    EXPECT_EQ(row.pending_client_id, second_id);
}

TEST_F(EngineProtectiveOrders, ARestartFindsTheLiveOrdersAgainWhenTheDeskGoesLive) {
    FillingTradier broker(tradier);
    broker.hold("SPY", 10);
    start_live(false);
    ASSERT_TRUE(engine->sync().sync());  // takes the account's lot in as a row
    SymbolState row = *engine->symbol_row("SPY");
    ASSERT_EQ(row.qty, 10);
    row.stop_price = 9.5;
    row.scaled_out = true;
    engine->sync().maintain(row, 10.2);
    ASSERT_EQ(row.resting_stop_id, "5001");
    ASSERT_EQ(send_buy(row, 5, 10), "5002");

    // The program closes with the row stored as it stands; the buy fills
    // while it is away.
    engine.reset();
    ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
    ASSERT_TRUE(broker.fill_order("5002", 5));
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_FALSE(engine->live_trading()) << "a restart starts on paper";
    ASSERT_TRUE(engine->set_live(true, false));
    ASSERT_TRUE(engine->sync().sync());

    const std::optional<SymbolState> synced = engine->symbol_row("SPY");
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(synced->qty, 15);
    EXPECT_TRUE(synced->pending_order_id.empty());
    // The bought shares are guarded within the sync: the stop for 10 gives
    // way to one for the 15.
    EXPECT_EQ(synced->resting_stop_id, "5003");
    EXPECT_EQ(synced->resting_stop_qty, 15);
    const std::map<std::string, std::int32_t> shares = journaled();
    EXPECT_EQ(shares.count("SPY buy") ? shares.at("SPY buy") : 0, 5);
}

}  // namespace
}  // namespace kestrune
