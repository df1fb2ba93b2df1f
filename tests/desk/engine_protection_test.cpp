#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/time/market_session.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;

class EngineProtection : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // A live desk that ran before with `rows` (a restart starts on paper;
    // going live the rows take their orders back and the broker's shares).
    void start_live_alpaca(const std::vector<SymbolState>& rows, bool short_lot = false) {
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), rows).ok());
        // The account holds only the AAPL lot these tests protect: the
        // broker sync takes every position it finds into the desk.
        const std::string lot = short_lot ? R"("qty":"-10","side":"short",)" : R"("qty":"10","side":"long",)";
        alpaca.paper().route("GET", "/v2/positions",
                             testing::HttpReply::text(200, R"([{"symbol":"AAPL","asset_class":"us_equity",)" + lot +
                                                               R"("avg_entry_price":"168.25"}])"));
        engine = make_engine(engine_options());
        use_alpaca(*engine);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_TRUE(engine->set_live(true, false));
    }

    // The fake account holds 10 AAPL at 168.25, bought on an earlier day,
    // its risk seeded at entry.
    SymbolState held_aapl() {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 168.25);
        row.entry_ts_ms = folder.wall.now_ms() - 3 * 86'400'000;
        row.stop_price = 160;
        row.initial_risk = 8.25;
        row.target_price = 180;
        row.last_price = 170;
        return row;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EngineProtection, PausingALiveDeskRestsTheStopAndTheTargetAtTheBroker) {
    start_live_alpaca({held_aapl()});
    ASSERT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).qty, 10);
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    engine->tick_once();
    EXPECT_FALSE(engine->is_armed());

    const std::vector<nlohmann::json> placed = alpaca.placed_orders();
    ASSERT_EQ(placed.size(), 2U);
    EXPECT_EQ(placed[0].value("type", ""), "stop");
    EXPECT_EQ(placed[0].value("side", ""), "sell");
    EXPECT_EQ(placed[0].value("qty", ""), "7");
    EXPECT_EQ(placed[0].value("time_in_force", ""), "gtc");
    EXPECT_EQ(placed[1].value("type", ""), "limit");
    EXPECT_EQ(placed[1].value("qty", ""), "3");
    const std::optional<SymbolState> row = engine->symbol_row("AAPL");
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->resting_stop_id.empty());
    EXPECT_EQ(row->resting_stop_qty, 7);
    EXPECT_FALSE(row->resting_target_id.empty());
    EXPECT_EQ(row->resting_target_qty, 3);

    // A second pause finds the protection in place and sends nothing more.
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    engine->tick_once();
    EXPECT_EQ(alpaca.placed_orders().size(), 2U);
}

TEST_F(EngineProtection, APausedDeskCancelsItsOwnWorkingExitFirst) {
    SymbolState row = held_aapl();
    row.target_price = 0;
    row.scaled_out = true;
    row.working = true;
    row.pending_order_id = "unknown-exit-id";
    row.pending_side = OrderSide::sell;
    start_live_alpaca({row});
    ASSERT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).pending_order_id, "unknown-exit-id");
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    engine->tick_once();
    // The broker does not know the exit: its cancel fails and nothing is sent.
    EXPECT_TRUE(alpaca.placed_orders().empty());
    EXPECT_EQ(engine->symbol_row("AAPL")->pending_order_id, "unknown-exit-id");
    EXPECT_GE(log_count("AAPL", "Cancel GTC unknown-exit-id failed, id kept"), 1);
}

TEST_F(EngineProtection, PausingLeavesALotImportedWithoutAStopAtTheBrokerUntouched) {
    // The desk never saw the lot: the sync takes it in with no stop yet.
    start_live_alpaca({});
    const std::optional<SymbolState> imported = engine->symbol_row("AAPL");
    ASSERT_TRUE(imported.has_value());
    ASSERT_EQ(imported->qty, 10);
    ASSERT_FALSE(imported->stop_price > 0);
    ASSERT_FALSE(imported->manual_entry);
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    engine->tick_once();

    for (const nlohmann::json& order : alpaca.placed_orders()) ADD_FAILURE() << "sent: " << order.dump();
    EXPECT_FALSE(engine->is_armed());
    EXPECT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).qty, 10);
    EXPECT_EQ(log_count("AAPL", "No stop set"), 1);
}

// One held AAPL lot (bought at 168.25, last 170) by its stop; what pausing the armed
// desk sends: `sent` is the one order's type ("" for none).
struct PausedStopCase {
    bool short_lot;
    double stop;
    std::string sent;
    std::string side;
};

void PrintTo(const PausedStopCase& c, std::ostream* out) {
    *out << (c.short_lot ? "short" : "long") << " stop " << c.stop;
}

class PauseProtectionStops : public EngineProtection, public ::testing::WithParamInterface<PausedStopCase> {};

TEST_P(PauseProtectionStops, OnlyAStopThroughTheTapeIsExitedAtMarket) {
    const PausedStopCase& c = GetParam();
    SymbolState row = held_aapl();
    row.set_position(c.short_lot ? -10 : 10, 168.25);
    row.stop_price = c.stop;
    row.target_price = 0;
    row.scaled_out = true;
    start_live_alpaca({row}, c.short_lot);
    ASSERT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).qty, 10);
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    engine->tick_once();

    const std::vector<nlohmann::json> placed = alpaca.placed_orders();
    if (c.sent.empty()) {
        for (const nlohmann::json& order : placed) ADD_FAILURE() << "sent: " << order.dump();
    } else {
        ASSERT_EQ(placed.size(), 1U);
        EXPECT_EQ(placed[0].value("type", ""), c.sent);
        EXPECT_EQ(placed[0].value("side", ""), c.side);
        EXPECT_EQ(placed[0].value("qty", ""), "10");
    }
    EXPECT_FALSE(engine->is_armed());
}

INSTANTIATE_TEST_SUITE_P(LongAndShort, PauseProtectionStops,
                         ::testing::Values(PausedStopCase{false, 0, "", ""},
                                           PausedStopCase{false, 175, "market", "sell"},
                                           PausedStopCase{false, 160, "stop", "sell"},
                                           PausedStopCase{true, 0, "", ""},
                                           PausedStopCase{true, 165, "market", "buy"},
                                           PausedStopCase{true, 180, "stop", "buy"}));

TEST_F(EngineProtection, APaperRowIsProtectedInThePaperBookAndItsStopFillIsBooked) {
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    SimBroker& paper = *paper_book;
    paper.update_quote("AAPL", 9.99, 10.00, 10.00);
    SymbolState row;
    row.symbol = "AAPL";
    OrderRequest buy;
    buy.symbol = "AAPL";
    buy.quantity = 10;
    buy.limit_price = 10;
    engine->router().send(row, buy, 0.5, nullptr);
    ASSERT_EQ(row.qty, 10);
    row.entry_ts_ms -= 3 * 86'400'000;  // no longer an entry-day position
    row.stop_price = 9.50;
    row.target_price = 11.00;
    const std::string orders_path = std::string("/accounts/") + testing::FakeTradier::kAccount + "/orders";
    const std::size_t broker_reads = tradier.requests_to(orders_path).size();
    engine->sync().maintain(row, 10.00);
    EXPECT_EQ(tradier.requests_to(orders_path).size(), broker_reads) << "a paper row never reads the broker's orders";
    EXPECT_EQ(row.resting_stop_qty, 7);
    EXPECT_TRUE(paper.has_resting(row.resting_stop_id));
    EXPECT_EQ(row.resting_target_qty, 3);
    EXPECT_EQ(row.resting_oco_stop_id, paper.linked_stop_id(row.resting_target_id));
    EXPECT_FALSE(row.resting_oco_stop_id.empty());

    engine->books().mark_paper_book(row, 9.40);
    EXPECT_EQ(row.qty, 0);
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_TRUE(row.resting_target_id.empty());
    EXPECT_TRUE(row.resting_oco_stop_id.empty());
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);
    EXPECT_EQ(engine->books().ledger_rows()[0].trades, 2);
    EXPECT_NEAR(engine->books().ledger_rows()[0].pnl, -6, 1e-9);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(EngineProtection, ALiveSendFollowsTheSameOrderWorkingWithoutTheDesksTag) {
    start_live_alpaca({});
    EXPECT_TRUE(engine->arm_orders().ok());
    OrderRequest by_hand;
    by_hand.symbol = "MSFT";
    by_hand.quantity = 5;
    by_hand.limit_price = 400.00;
    const Result<std::string> placed = engine->broker_session().alpaca().place_order(by_hand);
    ASSERT_TRUE(placed.ok()) << placed.error();
    ASSERT_EQ(alpaca.placed_orders().size(), 1U);

    SymbolState row;
    row.symbol = "MSFT";
    OrderRequest request = by_hand;
    request.limit_price = 400.10;
    std::string message;
    engine->router().send(row, request, 1, &message);
    EXPECT_EQ(alpaca.placed_orders().size(), 1U) << "nothing sent twice";
    EXPECT_EQ(row.pending_order_id, placed.value());
    EXPECT_TRUE(row.working);
    EXPECT_EQ(log_count("MSFT", "Adopted working order " + placed.value()), 1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

TEST_F(EngineProtection, ATradierStopFoundWorkingIsNeverJoinedByASecondStop) {
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    const std::string orders_path = std::string("/accounts/") + FakeTradier::kAccount + "/orders";
    // The account's working stop 1002 refuses two cancels, then goes.
    tradier.reply_in_turn("DELETE", orders_path + "/1002",
                          {HttpReply::text(400, R"({"errors":{"error":["Order is pending"]}})"),
                           HttpReply::text(400, R"({"errors":{"error":["Order is pending"]}})"),
                           HttpReply::text(200, R"({"order":{"id":1002,"status":"ok"}})")});
    const auto count = [&](const std::string& method, const std::string& path) {
        int n = 0;
        for (const auto& request : tradier.requests_to(path)) n += request.method == method ? 1 : 0;
        return n;
    };

    SymbolState row;
    row.symbol = "SPY";
    row.set_position(10, 512.34);
    row.stop_price = 506;
    row.scaled_out = true;  // the whole position rests on the stop
    // The adopted stop and a replacement would sell 20 of the 10 held: none
    // goes out while the adopted one refuses its cancel, and the next call
    // moves the adopted stop itself.
    engine->sync().maintain(row, 515);
    EXPECT_EQ(log_count("SPY", "Adopted working stop 1002"), 1);
    EXPECT_EQ(row.resting_stop_id, "1002");
    EXPECT_EQ(row.stale_protective_ids, "");
    engine->sync().maintain(row, 515);
    EXPECT_EQ(row.resting_stop_id, "1002");
    EXPECT_DOUBLE_EQ(row.resting_stop_price, 506);
    EXPECT_EQ(row.stale_protective_ids, "");
    EXPECT_EQ(count("POST", orders_path), 0) << "no stop beside the one that works";
    EXPECT_EQ(count("DELETE", orders_path + "/1002"), 1);
}

TEST_F(EngineProtection, AStopThroughTheTapeIsExitedAtMarketOnlyOnceTheRestingOrdersAreCancelled) {
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    EXPECT_TRUE(engine->arm_orders().ok());
    const std::string orders_path = std::string("/accounts/") + FakeTradier::kAccount + "/orders";
    tradier.reply("DELETE", orders_path + "/1002", HttpReply::text(400, R"({"errors":{"error":["pending"]}})"));
    SymbolState row;
    row.symbol = "SPY";
    row.set_position(10, 512.34);
    row.stop_price = 506;
    row.resting_stop_id = "1002";
    row.resting_stop_price = 506;
    row.resting_stop_qty = 10;
    engine->sync().maintain(row, 506.005);
    EXPECT_EQ(row.resting_stop_id, "1002");
    EXPECT_EQ(log_count("SPY", "Emergency exit held"), 1);
    // Nothing is sent while the stop may still fill beside it.
    for (const auto& request : tradier.requests_to(orders_path)) EXPECT_NE(request.method, "POST");

    tradier.reply("DELETE", orders_path + "/1002", HttpReply::text(200, R"({"order":{"id":1002,"status":"ok"}})"));
    engine->sync().maintain(row, 506.005);
    EXPECT_TRUE(row.resting_stop_id.empty());
    const auto sent = tradier.requests_to(orders_path);
    ASSERT_FALSE(sent.empty());
    const auto& last = sent.back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_NE(last.body.find("type=market"), std::string::npos) << last.body;
    EXPECT_EQ(row.pending_order_id, "1003");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(EngineProtection, APaperOvernightBuyFollowsTheTapeQuietlyUntilTheFreeze) {
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    SimBroker& paper = *paper_book;
    paper.update_quote("AAPL", 50.40, 50.50, 50.45);
    SymbolState row;
    row.symbol = "AAPL";
    OrderRequest buy;
    buy.symbol = "AAPL";
    buy.quantity = 10;
    buy.limit_price = 50.00;
    engine->router().send(row, buy, 0.5, nullptr);
    ASSERT_EQ(row.pending_order_id, "L1");

    engine->router().reprice_overnight_entry(row, 49.995, kPhaseWatch);
    EXPECT_DOUBLE_EQ(row.pending_limit_price, 50.00);
    engine->router().reprice_overnight_entry(row, 49.99, kPhaseStage);
    EXPECT_DOUBLE_EQ(row.pending_limit_price, 49.99);
    EXPECT_EQ(log_count("AAPL", "Cut overnight buy limit"), 0);
    // The paper book took the new limit: a quote at 49.995 no longer fills it.
    paper.update_quote("AAPL", 49.98, 49.995, 49.995);
    EXPECT_TRUE(paper.has_resting("L1"));

    engine->router().reprice_overnight_entry(row, 49.90, kPhaseFreeze);
    EXPECT_DOUBLE_EQ(row.pending_limit_price, 49.99);
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(),
              "Premarket dropped \u2014 last buy-limit change is frozen so Tradier can process it");
}

}  // namespace
}  // namespace kestrune
