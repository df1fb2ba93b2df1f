/*
 * Manual order requests are passed to the engine's queue, and the tests then run that queue on
 * their own thread, by drain() or a whole tick_once(), so each step can be checked in between. An
 * accepted request adds a "queued" result at once and a second result with the same id when it is
 * run, while a refused one only returns its reason. The result list, the desk's row for the ticker
 * and the paper book or fake broker are then compared. A ticker must be watched or seeded as a row
 * before its request is accepted, and the desk must be connected and armed.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/pass_bars.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

// A connected, armed paper desk in the session, its worker driven by the test.
class EngineManualOrders : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // reopen_with calls this a second time within a test, so it has to build the whole desk again
    // from whatever the folder holds. The open market is asserted here because manual limit orders
    // are refused outside the regular session, and the tests would then fail for the wrong reason.
    void SetUp() override {
        engine = make_engine(engine_options());
        ASSERT_TRUE(engine->connect().ok());
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_EQ(engine->market().market_text(), "open");
    }

    // The cached quote and the paper book's quote of the ticker.
    void quote(const std::string& symbol, double bid, double ask, double last) {
        const nlohmann::json body = {
            {"quotes", {{"quote", {{{"symbol", symbol}, {"bid", bid}, {"ask", ask}, {"last", last}, {"type", "stock"}}}}}}};
        // The reply must be in place before quotes() asks for it. The paper book is told the same
        // numbers separately, so the request's check and the paper fill see one market.
        tradier.reply("GET", "/markets/quotes", testing::HttpReply::text(200, body.dump()));
        ASSERT_TRUE(engine->broker_session().quotes({symbol}).ok());
        paper().update_quote(symbol, bid, ask, last);
    }

    void watch(const std::string& symbol) { ASSERT_TRUE(engine->add_to_monitor(symbol, "long")); }

    // The desk closed, its folder seeded with `rows`, and opened again as
    // SetUp opens it.
    void reopen_with(const std::vector<SymbolState>& rows) {
        // The old engine is gone before the folder is seeded, so it cannot work on the folder
        // while the new rows are written.
        engine.reset();
        ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, rows).ok());
        // SetUp is virtual: called from the live fixture below, this would run the live version,
        // which seeds its own single row after `rows`.
        SetUp();
    }

    static ManualOrderRequest limit_buy(const std::string& symbol, std::int32_t qty, double price) {
        ManualOrderRequest request;
        request.symbol = symbol;
        request.kind = static_cast<std::int32_t>(ManualOrderKind::limit_buy);
        request.qty = qty;
        request.price = price;
        return request;
    }

    // Quantity and price stay 0 for the kinds that need neither, cancel and hand_to_bot.
    static ManualOrderRequest of_kind(const std::string& symbol, ManualOrderKind kind, std::int32_t qty = 0,
                                      double price = 0) {
        ManualOrderRequest request = limit_buy(symbol, qty, price);
        request.kind = static_cast<std::int32_t>(kind);
        return request;
    }

    // Returns the refusal text, empty when the request was queued. The id is dropped, so a test
    // that needs it calls the engine's enqueue itself.
    std::string enqueue(const ManualOrderRequest& request) {
        std::int64_t id = 0;
        return engine->manual_orders().enqueue(request, id);
    }

    // A member of the test class is destroyed before its bases, so the engine goes before the
    // fixture's folder and fake brokers that it was made from.
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineManualOrders, ARestingBuyIsQueuedThenWorkingThenCanceled) {
    watch("AAPL");
    quote("AAPL", 187.90, 188.00, 187.95);
    std::int64_t id = 0;
    // Sent in lower case on purpose: the row is watched as "AAPL", and the result below must name
    // it that way too.
    ASSERT_EQ(engine->manual_orders().enqueue(limit_buy("aapl", 10, 187.50), id), "");
    EXPECT_EQ(id, 1);
    // Queuing asks for the worker to wake. No pass has run yet, so the request still stands.
    EXPECT_TRUE(engine->wake_requested());
    std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].status, "queued");
    EXPECT_EQ(results[0].symbol, "AAPL");
    EXPECT_EQ(results[0].message, "Limit is under the ask (188.00), so it rests until the price comes down.");
    EXPECT_EQ(results[0].book, "swing");
    EXPECT_FALSE(results[0].live);

    // Running the queue appends to the list and leaves the "queued" line as it was, so the outcome
    // is at index 1 under the same id.
    engine->manual_orders().drain();
    results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[1].id, 1);
    EXPECT_EQ(results[1].status, "working");
    // This copy is taken before the cancel. Its order id is needed further down, when the desk's
    // own row no longer has one.
    const SymbolState row = *engine->symbol_row("AAPL");
    ASSERT_FALSE(row.pending_order_id.empty());
    EXPECT_EQ(results[1].message, "Buy 10 @ 187.50 working (" + row.pending_order_id + ")");
    EXPECT_TRUE(row.pending_manual);
    EXPECT_TRUE(row.manual_entry);
    EXPECT_FALSE(row.entry_lock) << "a manual buy never leaves the entry lock set";
    EXPECT_EQ(row.entry_action, "MANUAL");
    // The decision price is the ask when the buy was made, 188.00, and neither the limit of 187.50
    // nor the last trade at 187.95.
    EXPECT_EQ(row.entry_decision_px, 188.00);
    EXPECT_EQ(log_count("AAPL", "MANUAL limit_buy working 10 @ 187.50 [paper] \u2014 Buy 10 @ 187.50 working"), 1);

    // A cancel goes through the same queue as a buy, so it adds its own pair of results, at
    // indexes 2 and 3.
    ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::cancel)), "");
    engine->manual_orders().drain();
    results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[2].status, "queued");
    EXPECT_EQ(results[3].status, "canceled");
    EXPECT_EQ(results[3].message, "Canceled " + row.pending_order_id);
    const SymbolState after = *engine->symbol_row("AAPL");
    EXPECT_FALSE(after.working);
    EXPECT_TRUE(after.pending_order_id.empty());
    EXPECT_FALSE(after.pending_manual);
    EXPECT_FALSE(after.manual_entry);
    EXPECT_EQ(after.planned_buy_qty, 0);
    EXPECT_FALSE(paper().has_resting(row.pending_order_id));
}

// The limit equals the ask of 188.00, which is enough to fill at once; the 187.50 limit in the
// test before had to rest.
TEST_F(EngineManualOrders, ABuyAtTheAskFillsOnThePaperBook) {
    watch("AAPL");
    quote("AAPL", 187.90, 188.00, 187.95);
    ASSERT_EQ(enqueue(limit_buy("AAPL", 10, 188.00)), "");
    engine->manual_orders().drain();
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[1].status, "filled");
    EXPECT_EQ(results[1].message, "Buy filled @ 188.00");
    EXPECT_EQ(engine->symbol_row("AAPL")->qty, 10);
}

TEST_F(EngineManualOrders, TheQueueHoldsTwentyAndOnePerTicker) {
    // "TA" to "TU": twenty-one stock tickers.
    const auto ticker = [](int i) { return std::string("T") + static_cast<char>('A' + i); };
    // All twenty-one are watched, so that "TU" is refused for the full queue and not for being off
    // the Monitor.
    for (int i = 0; i < 21; ++i) watch(ticker(i));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(enqueue(limit_buy(ticker(i), 1, 10)), "") << i;
    EXPECT_EQ(enqueue(limit_buy("TU", 1, 10)), "Too many manual orders waiting \u2014 try again in a moment");
    // The refused request left no line: twenty accepted, twenty listed.
    EXPECT_EQ(engine->manual_orders().results().size(), 20U);
    engine->manual_orders().drain();
    EXPECT_EQ(enqueue(limit_buy("TU", 1, 10)), "");
    // The queue has room again after the drain, so this refusal comes from the first "TU" request
    // still waiting. A different quantity and price do not make it a separate order.
    EXPECT_EQ(enqueue(limit_buy("TU", 2, 9)), "A manual order for TU is already on its way");
}

// Each step removes one obstacle or adds the next, so each message is tied to a single cause.
TEST_F(EngineManualOrders, RefusalsBeforeTheQueue) {
    EXPECT_EQ(enqueue(limit_buy("", 1, 10)), "Pick a symbol");
    EXPECT_EQ(enqueue(limit_buy("MSFT", 1, 10)), "MSFT is not on the Monitor \u2014 add it first");
    watch("MSFT");
    EXPECT_EQ(enqueue(limit_buy("MSFT", 1, 0)), "Enter a price above 0.");
    engine->pause_orders();
    EXPECT_EQ(enqueue(limit_buy("MSFT", 1, 10)),
              "Start trading first. Manual orders go out only from the desk that is armed.");
    // Orders are already paused here, yet the answer names the stopped loop: that check comes
    // before the one for an armed desk.
    engine->stop();
    EXPECT_EQ(enqueue(limit_buy("MSFT", 1, 10)),
              "The desk loop is not running \u2014 Connect and Start trading first");
    EXPECT_TRUE(engine->manual_orders().results().empty());
}

TEST_F(EngineManualOrders, TheWorkerChecksAgainAtExecution) {
    watch("AAPL");
    watch("MSFT");
    ASSERT_EQ(enqueue(limit_buy("AAPL", 1, 10)), "");
    // Both requests pass while the market is open and take indexes 0 and 1, so the worker's
    // answers start at index 2.
    ASSERT_EQ(enqueue(limit_buy("MSFT", 1, 10)), "");
    // The market closes before the worker's next pass: it reads the clock,
    // then runs the queue.
    tradier.reply("GET", "/markets/clock", testing::clock_reply("closed"));
    engine->tick_once();
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[2].symbol, "AAPL") << "arrival order";
    EXPECT_EQ(results[2].status, "rejected");
    EXPECT_EQ(results[2].message,
              "Manual limit orders go out during the regular session only (9:30 AM to 4:00 PM ET).");
    EXPECT_EQ(results[3].symbol, "MSFT");
    EXPECT_FALSE(engine->symbol_row("AAPL")->working);
}

TEST_F(EngineManualOrders, APaperStopUnderABotPositionAndResultsKeepTheNewest50) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 52);
    ASSERT_NO_FATAL_FAILURE(reopen_with({row}));
    quote("AAPL", 49.95, 50.05, 50.00);
    // Twenty-six requests with two results each make 52, and the list keeps 50. The two dropped
    // both belong to id 1, so the list starts with the "queued" line of id 2. The drain inside the
    // loop is needed because a second request for the same ticker is refused while the first
    // waits.
    for (int i = 0; i < 26; ++i) {
        ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::stop_loss, 10, 49)), "") << i;
        engine->manual_orders().drain();
    }
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 50U);
    EXPECT_EQ(results.front().id, 2) << "the oldest two are gone";
    EXPECT_EQ(results.front().status, "queued");
    EXPECT_EQ(results.back().id, 26);
    EXPECT_EQ(results.back().status, "done");
    EXPECT_EQ(results.back().message,
              "Stop set at 49.00 (paper: checked every pass in the regular session). The bot's trail may tighten "
              "it, never loosen it");
    const SymbolState after = *engine->symbol_row("AAPL");
    EXPECT_EQ(after.stop_price, 49);
    EXPECT_EQ(after.manual_stop, 49);
}

TEST_F(EngineManualOrders, CashAccountBuyingPowerIsSettledCash) {
    watch("AAPL");
    engine->settings().set_cash_account(true);
    // The broker's account: buying power, but no cash; nothing held.
    tradier.reply("GET", "/accounts/VA000001/positions", testing::HttpReply::text(200, R"({"positions":"null"})"));
    // The order needs 100 x 50 = 5000, which the 20000 of stock buying power would cover. With the
    // cash account setting on, the total cash of 0 counts instead, even though the broker reports
    // a margin account.
    tradier.reply("GET", "/accounts/VA000001/balances",
                  testing::HttpReply::text(200, R"({"balances":{"account_type":"margin","total_equity":10000,)"
                                                R"("total_cash":0,"margin":{"stock_buying_power":20000}}})"));
    ASSERT_TRUE(engine->set_live(true, false));
    // The sync brings in the scripted balances, so it has to come before validate(), which checks
    // the request without queuing it.
    ASSERT_TRUE(engine->sync().sync());
    const ManualOrderCheck check = engine->manual_orders().validate(limit_buy("AAPL", 100, 50));
    EXPECT_EQ(check.message, "Needs $5000.00 but buying power is $0.00.");
}

TEST_F(EngineManualOrders, HandingAPositionWithoutAtrChangesNothing) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 100);
    row.manual_entry = true;
    row.stop_price = 95;
    ASSERT_NO_FATAL_FAILURE(reopen_with({row}));
    // The missing ATR does not stop the request from joining the queue. It is found when the
    // worker runs it, so the refusal is read from the results.
    ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::hand_to_bot)), "");
    engine->manual_orders().drain();
    const ManualOrderResult last = engine->manual_orders().results().back();
    EXPECT_EQ(last.status, "rejected");
    EXPECT_EQ(last.message, "No ATR yet for AAPL \u2014 try again after the next pass");
    EXPECT_TRUE(engine->symbol_row("AAPL")->manual_entry);
}

// A live Alpaca desk, armed, in the session; the fake account holds 10 AAPL
// at 168.25, and the desk's row of them (scaled out, last at 170) is the one
// it left in its folder.
class EngineLiveManualOrders : public EngineManualOrders {
protected:
    // Replaces the paper SetUp completely. The row is seeded before the engine starts, because the
    // desk takes up its rows from the folder.
    void SetUp() override {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 168.25);
        row.last_price = 170;
        row.scaled_out = true;
        ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {row}).ok());
        engine = start_live_alpaca_engine();
        // A failure recorded while the live engine was starting ends the set-up here, before the
        // engine is used.
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(engine->market().market_text(), "open");
    }
};

TEST_F(EngineLiveManualOrders, AStopRestsAtTheBroker) {
    ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::stop_loss, 10, 160)), "");
    engine->manual_orders().drain();
    const ManualOrderResult last = engine->manual_orders().results().back();
    EXPECT_EQ(last.status, "done");
    EXPECT_TRUE(last.live);
    EXPECT_EQ(last.message, "Stop 160.00 resting at the broker (GTC). The bot's trail may tighten it, never loosen it");
    const std::vector<nlohmann::json> placed = alpaca.placed_orders();
    // One order covers the whole lot: a stop for all ten shares, with no target beside it. The
    // fake broker gives the quantity as text.
    ASSERT_EQ(placed.size(), 1U);
    EXPECT_EQ(placed[0].value("type", ""), "stop");
    EXPECT_EQ(placed[0].value("qty", ""), "10");
    EXPECT_FALSE(engine->symbol_row("AAPL")->resting_stop_id.empty());
}

TEST_F(EngineLiveManualOrders, ASellWaitsForItsStopToBeCancelled) {
    // The lot's stop rests at the broker, which will not cancel it.
    ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::stop_loss, 10, 160)), "");
    engine->manual_orders().drain();
    const std::string stop_id = engine->symbol_row("AAPL")->resting_stop_id;
    ASSERT_FALSE(stop_id.empty());
    // The refusal can only be scripted now, since its path contains the id the stop was given when
    // it was placed.
    alpaca.paper().route("DELETE", "/v2/orders/" + stop_id,
                         testing::HttpReply::text(422, R"({"code":42210000,"message":"order is not cancelable"})"));
    ASSERT_EQ(enqueue(of_kind("AAPL", ManualOrderKind::limit_sell, 10, 170)), "");
    engine->manual_orders().drain();
    const ManualOrderResult last = engine->manual_orders().results().back();
    EXPECT_EQ(last.status, "rejected");
    EXPECT_EQ(last.message, "A working stop/target could not be cancelled \u2014 nothing sent");
    // The stop is itself among the placed orders, so the list is not expected to be empty; only a
    // limit order would mean the sell went out.
    for (const nlohmann::json& order : alpaca.placed_orders()) {
        EXPECT_NE(order.value("type", ""), "limit") << "no sell beside a live stop";
    }
    // The stop still rests at the broker, so the row must keep its id, or the desk would lose
    // track of a working order.
    EXPECT_EQ(engine->symbol_row("AAPL")->resting_stop_id, stop_id);
}

}  // namespace
}  // namespace kestrune
