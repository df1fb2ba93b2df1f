/*
 * Drives the desk's timed exit fallback against a fake Alpaca and a wall clock moved by hand. A
 * test builds a SymbolState of its own, starts its exit window through the router or by backdating
 * exit_protect_since_ms, then calls exit_with_fallback once for each moment it wants to look at.
 * That one timestamp on the row decides the stage: from 18 s the stale limit exit gives way to a
 * resting stop, from 50 s to a market order. Results are read from the row, the desk's log and the
 * orders the fake broker received.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::HttpReply;

// The Alpaca clock after the close.
constexpr const char* kClosedClock =
    R"({"timestamp":"2024-03-05T16:31:02.512304-05:00","is_open":false,)"
    R"("next_open":"2024-03-06T09:30:00-05:00","next_close":"2024-03-06T16:00:00-05:00"})";

// A live Alpaca desk, armed, in the session. The fake account holds 10 AAPL
// at 168.25.
class EngineExitFallback : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // A failure recorded inside the start helper does not end SetUp by itself, so HasFailure is
    // checked before the engine is used. The market must read open, because the window restarts
    // instead of ageing while the desk may not trade.
    void SetUp() override {
        engine = start_live_alpaca_engine();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(engine->market().market_text(), "open");
    }

    // Quantity and cost match the fake account, since the 50 s stage checks the shares with the
    // broker. The last price of 170 stays above the stop at 160, so the stop's own level is not
    // reached.
    SymbolState held_aapl() const {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 168.25);
        row.stop_price = 160;
        row.last_price = 170;
        row.scaled_out = true;  // no target: the stop covers the whole position
        row.entry_ts_ms = folder.wall.now_ms() - 3'600'000;
        return row;
    }

    // The row with a live limit exit sent now.
    SymbolState exiting_aapl() {
        // The limit of 171 lies above the last price of 170, so the sell is not marketable.
        // Sending it fills pending_order_id and stamps exit_protect_since_ms with the current fake
        // time; a test ages the exit by moving the clock afterwards.
        SymbolState row = held_aapl();
        OrderRequest exit;
        exit.symbol = "AAPL";
        exit.side = OrderSide::sell;
        exit.quantity = 10;
        exit.limit_price = 171;
        exit.note = "target take";
        engine->router().send(row, exit, 0, nullptr);
        return row;
    }

    // An order without a type reads as "" and so matches none of the types asked for.
    std::vector<nlohmann::json> orders_of_type(const std::string& type) const {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& order : alpaca.placed_orders()) {
            if (order.value("type", "") == type) found.push_back(order);
        }
        return found;
    }

    // Being a member of the derived class, the engine is destroyed before the fixture base it was
    // started from.
    std::unique_ptr<Engine> engine;
};

// Walks one exit through its whole life, at 17.9, 18, 38, 50 and 55 s after the send. The same row
// goes through every pass, so each step depends on what the one before left in it.
TEST_F(EngineExitFallback, ReArmsAt18SecondsAndGoesToMarketOnceAt50) {
    SymbolState row = exiting_aapl();
    ASSERT_FALSE(row.pending_order_id.empty());
    const std::string exit_id = row.pending_order_id;
    const std::int64_t sent = folder.wall.now_ms();
    ASSERT_EQ(row.exit_protect_since_ms, sent);

    // One tenth of a second short of the limit; the next advance of 100 ms lands on 18,000 ms
    // exactly, which shows that the bound is inclusive.
    folder.wall.advance(17'900);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(row.pending_order_id, exit_id) << "17.9 s: the exit keeps working";
    EXPECT_EQ(alpaca.placed_orders().size(), 1U);

    folder.wall.advance(100);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(row.pending_order_id.empty()) << "18 s: the stale exit is cancelled";
    EXPECT_FALSE(row.working);
    ASSERT_EQ(orders_of_type("stop").size(), 1U);
    EXPECT_FALSE(row.resting_stop_id.empty());
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "GTC stop re-armed; market fallback still timed from the original exit");
    EXPECT_EQ(row.exit_protect_since_ms, sent) << "still timed from the first send";
    EXPECT_EQ(log_count("AAPL", "Cancelled stale discretionary exit to re-arm protection"), 1);

    folder.wall.advance(20'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(orders_of_type("stop").size(), 1U) << "38 s: the stop rests, nothing is stacked on it";
    EXPECT_TRUE(orders_of_type("market").empty());

    // Copied now because the 50 s pass clears the id from the row, and the request check below
    // still needs it.
    const std::string stop_id = row.resting_stop_id;
    // Set from the first send, not from the re-arm. Had the window restarted at 18 s, its age here
    // would be 50 - 18 = 32 s and no market order would be due.
    folder.wall.set(sent + 50'000);
    engine->exits().exit_with_fallback(row, 170);
    const std::vector<nlohmann::json> market = orders_of_type("market");
    ASSERT_EQ(market.size(), 1U);
    EXPECT_EQ(market[0].value("side", ""), "sell");
    EXPECT_EQ(market[0].value("qty", ""), "10");
    EXPECT_TRUE(row.resting_stop_id.empty());
    // Zero means that no window is running.
    EXPECT_EQ(row.exit_protect_since_ms, 0);
    EXPECT_EQ(row.last_exit_reason, "exit fallback - limit unfilled");

    // The stop's cancel was confirmed before the market order went out.
    std::size_t stop_cancel = 0;
    std::size_t market_post = 0;
    const std::vector<testing::RecordedRequest> requests = alpaca.paper().requests();
    // Positions are stored from 1, so 0 is left to mean "not found". The order matters: with the
    // stop still live beside the market sell, 20 shares could be sold from a lot of 10.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].method == "DELETE" && requests[i].path == "/v2/orders/" + stop_id) stop_cancel = i + 1;
        if (requests[i].method == "POST" && requests[i].body.find("\"market\"") != std::string::npos) {
            market_post = i + 1;
        }
    }
    // Without this check a missing cancel would pass the comparison below, since 0 is less than
    // any position found.
    ASSERT_GT(stop_cancel, 0U);
    EXPECT_LT(stop_cancel, market_post);

    // At 55 s the market order is already out and the window closed, so a further pass must add
    // nothing.
    folder.wall.advance(5'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(orders_of_type("market").size(), 1U) << "exactly one market order";
}

// A stop price of 0 leaves the 18 s stage nothing to re-arm. It still cancels the stale limit but
// sends no order in its place, and the lot stays whole until the 50 s stage sells it.
TEST_F(EngineExitFallback, ALotWithoutAStopWaitsForTheMarketStageInsteadOfAnEmergencyExit) {
    SymbolState row = exiting_aapl();
    row.stop_price = 0;  // taken in from the broker before the desk gave it a stop
    const std::int64_t sent = folder.wall.now_ms();

    folder.wall.advance(18'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(row.pending_order_id.empty()) << "18 s: the stale exit is cancelled";
    // Index 0 is the original limit exit; whatever follows it was sent by the 18 s pass and is
    // reported with its full body.
    for (std::size_t i = 1; i < alpaca.placed_orders().size(); ++i) {
        ADD_FAILURE() << "sent at 18 s: " << alpaca.placed_orders()[i].dump();
    }
    EXPECT_EQ(row.qty, 10);

    folder.wall.set(sent + 50'000);
    engine->exits().exit_with_fallback(row, 170);
    const std::vector<nlohmann::json> market = orders_of_type("market");
    ASSERT_EQ(market.size(), 1U);
    EXPECT_EQ(market[0].value("qty", ""), "10");
    EXPECT_EQ(row.last_exit_reason, "exit fallback - limit unfilled");
}

// A bot exit's window runs from its send until the market fallback: no
// second limit exit of the bot's stacks on it, while the fallback's market
// order, the trader's own exit and an entry still go out.
TEST_F(EngineExitFallback, WhileTheExitWindowRunsNoOtherBotLimitExitGoesOut) {
    struct Case {
        const char* name;
        OrderSide side;
        const char* type;
        const char* note;
        bool sent;
    };
    // The first and third cases send the same side and type, so the note alone tells the bot's
    // limit exit from the trader's.
    const Case cases[] = {
        {"bot limit exit", OrderSide::sell, "limit", "wave rolling over", false},
        {"bot market exit", OrderSide::sell, "market", "exit fallback - limit unfilled", true},
        {"trader's limit exit", OrderSide::sell, "limit", "manual sell", true},
        {"entry adding to the lot", OrderSide::buy, "limit", "day_long entry", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh row, as an order that goes out stays pending on it. The window
        // is set by hand with no order pending, so a refusal can only come from the window itself.
        SymbolState row = held_aapl();
        row.exit_protect_since_ms = folder.wall.now_ms() - 5'000;
        // The broker and the log are shared by the cases, so each one measures growth from its own
        // starting counts.
        const std::size_t placed = alpaca.placed_orders().size();
        const int skipped = log_count("AAPL", "Skip discretionary exit \u2014 protection window already running");
        OrderRequest request;
        request.symbol = "AAPL";
        request.side = c.side;
        request.quantity = 5;
        request.type = c.type;
        request.limit_price = std::string(c.type) == "limit" ? 170 : 0;
        request.note = c.note;
        std::string message;
        engine->router().send(row, request, 0, &message);
        EXPECT_EQ(alpaca.placed_orders().size(), placed + (c.sent ? 1 : 0)) << message;
        EXPECT_EQ(row.has_pending_order(), c.sent);
        if (!c.sent) {
            EXPECT_EQ(message, "Exit protection window running");
            EXPECT_EQ(log_count("AAPL", "Skip discretionary exit \u2014 protection window already running"),
                      skipped + 1);
            // A refused exit must not clear or close the window, or the market fallback would lose
            // its start time.
            EXPECT_GT(row.exit_protect_since_ms, 0) << "the window keeps running";
        }
    }
}

// The fake account is short 7 TSLA at 180.50: the fallback buys them back,
// never sells more.
TEST_F(EngineExitFallback, AShortLotsFallbackReArmsABuyStopAndCoversItsSharesAtMarket) {
    // A short has a negative quantity and its stop above the price, here 185 against 180. Orders
    // carry the positive share count, and the cover limit of 179.50 sits below the last price, so
    // it is not marketable.
    SymbolState row;
    row.symbol = "TSLA";
    row.set_position(-7, 180.50);
    row.stop_price = 185;
    row.last_price = 180;
    row.scaled_out = true;
    row.entry_ts_ms = folder.wall.now_ms() - 3'600'000;
    OrderRequest cover;
    cover.symbol = "TSLA";
    cover.side = OrderSide::buy_to_cover;
    cover.quantity = 7;
    cover.limit_price = 179.50;
    cover.note = "target take";
    engine->router().send(row, cover, 0, nullptr);
    ASSERT_FALSE(row.pending_order_id.empty());
    const std::int64_t sent = row.exit_protect_since_ms;
    ASSERT_GT(sent, 0);

    folder.wall.advance(18'000);
    engine->exits().exit_with_fallback(row, 180);
    const std::vector<nlohmann::json> stops = orders_of_type("stop");
    ASSERT_EQ(stops.size(), 1U) << "18 s: the stop goes back over the short";
    EXPECT_EQ(stops[0].value("side", ""), "buy");
    EXPECT_EQ(stops[0].value("qty", ""), "7");

    folder.wall.set(sent + 50'000);
    engine->exits().exit_with_fallback(row, 180);
    const std::vector<nlohmann::json> market = orders_of_type("market");
    ASSERT_EQ(market.size(), 1U);
    EXPECT_EQ(market[0].value("symbol", ""), "TSLA");
    EXPECT_EQ(market[0].value("side", ""), "buy");
    EXPECT_EQ(market[0].value("qty", ""), "7");
    // The row keeps buy_to_cover although the broker is sent a plain "buy", so the desk can still
    // tell a cover from a new long entry.
    EXPECT_EQ(row.pending_side, OrderSide::buy_to_cover);
    EXPECT_EQ(row.pending_qty, 7);
    EXPECT_EQ(row.last_exit_reason, "exit fallback - limit unfilled");
    // Looks at every order of the run: a sell of 7 here would deepen the short from 7 to 14 shares
    // instead of closing it.
    for (const nlohmann::json& order : alpaca.placed_orders()) {
        EXPECT_NE(order.value("side", ""), "sell") << order.dump();
    }
}

// The fake broker does not know this target id, so its cancel fails. A market sell of 10 beside a
// live target for 3 could sell 13 shares from a lot of 10, so the pass keeps both the id and the
// window for another try.
TEST_F(EngineExitFallback, AFailedTargetCancelHoldsTheMarketOrder) {
    SymbolState row = held_aapl();
    row.resting_target_id = "target-the-broker-will-not-cancel";
    row.resting_target_price = 180;
    row.resting_target_qty = 3;
    row.exit_protect_since_ms = folder.wall.now_ms() - 50'000;
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(orders_of_type("market").empty());
    EXPECT_EQ(log_count("AAPL", "Target cancel failed \u2014 market fallback waits"), 1);
    EXPECT_EQ(row.resting_target_id, "target-the-broker-will-not-cancel");
    EXPECT_GT(row.exit_protect_since_ms, 0) << "the next pass tries again";
}

// The limit exit may still fill when its cancel fails, so a market order on top could sell the lot
// twice. The row was filled in by hand, which is why no placed order at all is expected.
TEST_F(EngineExitFallback, AFailedExitCancelHoldsTheMarketOrder) {
    SymbolState row = held_aapl();
    row.working = true;
    row.pending_order_id = "exit-unknown-to-the-broker";
    row.pending_side = OrderSide::sell;
    row.exit_protect_since_ms = folder.wall.now_ms() - 50'000;
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(alpaca.placed_orders().empty());
    EXPECT_EQ(log_count("AAPL", "Exit cancel failed \u2014 market fallback waits"), 1);
    EXPECT_EQ(row.pending_order_id, "exit-unknown-to-the-broker");
}

// The row has a client id but no broker order id: the send was made and its result is not known.
// Even at 60 s, past both stages, the pass sends nothing and keeps the client id, the only handle
// left on that order.
TEST_F(EngineExitFallback, AnExitOfUnknownOutcomeIsNeverDoubled) {
    SymbolState row = held_aapl();
    row.working = true;
    row.pending_side = OrderSide::sell;
    row.pending_client_id = "kv-AAPL-sell-10-17100-1";
    row.exit_protect_since_ms = folder.wall.now_ms() - 60'000;
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(alpaca.placed_orders().empty());
    EXPECT_EQ(row.pending_client_id, "kv-AAPL-sell-10-17100-1");
    EXPECT_TRUE(row.working);
}

// The exit is sent as AAPL and the row renamed afterwards, so the pending id is one the broker can
// cancel while the position lookup finds no shares. The pass then zeroes the quantity and both
// timers.
TEST_F(EngineExitFallback, AFlatPositionAt50SecondsGetsEverythingCancelledAndNoMarketOrder) {
    SymbolState row = exiting_aapl();
    row.symbol = "MSFT";  // the broker holds no MSFT
    row.exit_protect_since_ms = folder.wall.now_ms() - 50'000;
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(orders_of_type("market").empty());
    EXPECT_EQ(row.qty, 0);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_EQ(row.exit_protect_since_ms, 0);
    EXPECT_EQ(row.pending_exit_submit_ms, 0);
}

// A failed read is not the same as a flat position. Cancelling the stop on an unknown share count
// could leave 10 shares uncovered, so the stop keeps resting and no market order goes out.
TEST_F(EngineExitFallback, AnUnreadPositionAt50SecondsLeavesTheStop) {
    SymbolState row = held_aapl();
    row.resting_stop_id = "stop-1";
    row.resting_stop_price = 160;
    row.resting_stop_qty = 10;
    row.exit_protect_since_ms = folder.wall.now_ms() - 50'000;
    alpaca.paper().route("GET", "/v2/positions", testing::HttpReply::text(500, "{\"message\":\"internal\"}"));
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_TRUE(alpaca.placed_orders().empty());
    EXPECT_EQ(row.resting_stop_id, "stop-1");
    EXPECT_EQ(log_count("AAPL", "Share count unread \u2014 stop stays"), 1);
}

// Covers two separate blocks, paused orders and then a closed market. In each, 60 s pass, enough
// for both stages, yet the pass moves the window's start to the present and leaves the exit
// working.
TEST_F(EngineExitFallback, NoTimeCountsWhileTheDeskMayNotTrade) {
    SymbolState row = exiting_aapl();
    const std::string exit_id = row.pending_order_id;
    engine->pause_orders();
    folder.wall.advance(60'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(row.exit_protect_since_ms, folder.wall.now_ms()) << "the window restarts";
    EXPECT_EQ(row.pending_order_id, exit_id);

    // Armed again so that the closed market is the only thing holding the desk back in the second
    // half.
    EXPECT_TRUE(engine->arm_orders().ok());
    // The market closes: the desk reads the broker's clock when it connects.
    alpaca.paper().route("GET", "/v2/clock", HttpReply::text(200, kClosedClock));
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_EQ(engine->market().market_text(), "closed");
    folder.wall.advance(60'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(row.exit_protect_since_ms, folder.wall.now_ms());
    EXPECT_EQ(alpaca.placed_orders().size(), 1U) << "only the exit itself";
}

// Once the pending order is marked manual, the pass zeroes both timers and leaves the order itself
// working, though at 60 s a bot's exit would have been cancelled.
TEST_F(EngineExitFallback, AManualOrderClosesTheWindow) {
    SymbolState row = exiting_aapl();
    row.pending_manual = true;
    folder.wall.advance(60'000);
    engine->exits().exit_with_fallback(row, 170);
    EXPECT_EQ(row.exit_protect_since_ms, 0);
    EXPECT_EQ(row.pending_exit_submit_ms, 0);
    EXPECT_FALSE(row.pending_order_id.empty());
}

}  // namespace
}  // namespace kestrune
