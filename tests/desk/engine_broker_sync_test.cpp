/*
 * Plays short broker histories to a real desk engine that talks to fake Tradier and Alpaca
 * servers, then checks that each fill was booked once and that rows follow the broker's positions.
 * A scenario's row is seeded into the desk folder before the engine starts, because the engine
 * takes its open orders back from there when it goes live. After that the fake's replies are
 * replaced ahead of each sync or restart, so the engine reads the new state during that step. Two
 * further fixtures cover a pause that cancels a partly filled exit, and positions the desk did not
 * know or could not read.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "journal/journal_paths.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::HttpReply;

constexpr const char* kTicker = "NVDA";
// Seeded lots, the cost basis in Tradier's positions and the expected P&L are all worked out from
// this price. The Alpaca positions spell it out as "10.00", so the two must change together.
constexpr double kEntryPrice = 10;
const std::string kTradierAccount = std::string("/accounts/") + FakeTradier::kAccount;

// One order as the broker reports it.
struct OrderSpec {
    // Digits only: tradier_order turns the id into a number with std::stoll, which throws on other
    // text.
    std::string id;
    OrderSide side = OrderSide::sell;
    // In Tradier's wording; alpaca_order translates the one status that differs.
    std::string status;
    int quantity = 0;
    // Shares executed since the order was placed, not since the previous step. An order that
    // stands still between two syncs repeats the same number.
    int executed = 0;
    double fill_price = 0;
    std::string type = "limit";
};

// One step of a scenario: a sync against what the broker shows, or a
// restart of the desk on the same folder. (A fill during a cancel is the
// broker sync's own test.)
struct Step {
    enum class Kind { sync, restart };
    Kind kind = Kind::sync;
    // When set, the positions request gets a server error and `position` is ignored, while the
    // orders are still served.
    bool positions_fail = false;
    int position = 0;  // NVDA shares at the broker, long
    std::vector<OrderSpec> orders;
};

// A fill the broker made: what every record must show once.
struct BrokerFill {
    // One entry stands for all an order executed, however many steps it took, and the entries are
    // in the order the records must list them.
    OrderSide side;
    int quantity;
    double price;
};

// `row` is what the desk had stored before the first step, `steps` run in sequence on it, and
// `final_qty` is the row's share count after the last one.
struct Scenario {
    const char* name;
    SymbolState row;
    std::vector<Step> steps;
    std::vector<BrokerFill> fills;
    int final_qty;
};

Step sync(int position, std::vector<OrderSpec> orders = {}) {
    Step step;
    step.position = position;
    step.orders = std::move(orders);
    return step;
}

// The position of 0 handed to sync is never shown to the desk, since a failed read carries no
// share count.
Step failed_positions(std::vector<OrderSpec> orders) {
    Step step = sync(0, std::move(orders));
    step.positions_fail = true;
    return step;
}

// The position and orders given here are on show before the engine is replaced, so they are what
// the new one finds when it comes up.
Step restart(int position, std::vector<OrderSpec> orders = {}) {
    Step step = sync(position, std::move(orders));
    step.kind = Step::Kind::restart;
    return step;
}

// Zero shares leaves the row flat with no entry price set, which is where a pending buy starts
// from.
SymbolState held(int shares) {
    SymbolState row;
    row.symbol = kTicker;
    if (shares > 0) row.set_position(shares, kEntryPrice);
    return row;
}

// qty_at_order copies the shares the row has at this moment, so the position must be set first:
// held(100) gives 100 for an exit, held(0) gives 0 for an entry.
SymbolState with_pending(SymbolState row, const std::string& id, OrderSide side, int quantity) {
    row.working = true;
    row.pending_order_id = id;
    row.pending_side = side;
    row.pending_qty = quantity;
    row.pending_status = "open";
    row.qty_at_order = row.qty;
    return row;
}

// A flat row gets a stop for 100 shares, the size of the buy still in flight in the restart
// scenario. The price of 9 matches the stop price both order builders report.
SymbolState with_stop(SymbolState row, const std::string& id) {
    row.resting_stop_id = id;
    row.resting_stop_qty = row.qty > 0 ? row.qty : 100;
    row.resting_stop_price = 9;
    return row;
}

// Tests pick a scenario by its index here and take its name into their own, so names must be
// unique and made of letters and digits.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    // The second sync repeats the 40 executed shares and must add nothing. The records must end
    // with a single buy of 100, not 40 and 60, nor 40 twice.
    all.push_back({"PartialFillsThenTheFill",
                   with_pending(held(0), "1101", OrderSide::buy, 100),
                   {sync(40, {{"1101", OrderSide::buy, "partially_filled", 100, 40, 10}}),
                    sync(40, {{"1101", OrderSide::buy, "partially_filled", 100, 40, 10}}),
                    sync(100, {{"1101", OrderSide::buy, "filled", 100, 100, 10}}),
                    sync(100)},
                   {{OrderSide::buy, 100, 10}},
                   100});
    // The stop for the lot sells the 40 the exit left, and the broker ends
    // the rest of it: a stop that says filled had sold all 100.
    all.push_back({"AGtcFillWithAPendingExit",
                   with_stop(with_pending(held(100), "1301", OrderSide::sell, 60), "1302"),
                   {sync(0, {{"1301", OrderSide::sell, "filled", 60, 60, 12},
                             {"1302", OrderSide::sell, "canceled", 100, 40, 9, "stop"}}),
                    sync(0), sync(0)},
                   {{OrderSide::sell, 60, 12}, {OrderSide::sell, 40, 9}},
                   0});
    // A cancelled order can still have sold shares: 30 of the 100 went at 11, leaving 70 and a
    // gain of (11 - 10) * 30 = 30. The last step repeats the cancelled answer, which must not book
    // the 30 again.
    all.push_back({"ADeadOrderWithExecutedShares",
                   with_pending(held(100), "1401", OrderSide::sell, 100),
                   {sync(100, {{"1401", OrderSide::sell, "open", 100, 0, 0}}),
                    sync(70, {{"1401", OrderSide::sell, "canceled", 100, 30, 11}}),
                    sync(70, {{"1401", OrderSide::sell, "canceled", 100, 30, 11}})},
                   {{OrderSide::sell, 30, 11}},
                   70});
    // The order reads as filled three times, twice while the share count is unreadable, yet the
    // sale of 100 may be booked only once, for (12 - 10) * 100 = 200. A later failed read, with
    // the lot already gone, must not bring it back.
    all.push_back({"AFailedPositionsRead",
                   with_pending(held(100), "1501", OrderSide::sell, 100),
                   {failed_positions({{"1501", OrderSide::sell, "filled", 100, 100, 12}}),
                    failed_positions({{"1501", OrderSide::sell, "filled", 100, 100, 12}}),
                    sync(0, {{"1501", OrderSide::sell, "filled", 100, 100, 12}}),
                    failed_positions({}), sync(0), sync(0)},
                   {{OrderSide::sell, 100, 12}},
                   0});
    // The entry is filled before the restart and the stop after it, so the new engine must neither
    // book the buy again nor lose the stop's id. Without that id the sale at 9, a loss of 100,
    // could not be tied to its order.
    all.push_back({"ARestartInTheMiddle",
                   with_stop(with_pending(held(0), "1601", OrderSide::buy, 100), "1602"),
                   {sync(100, {{"1601", OrderSide::buy, "filled", 100, 100, 10},
                               {"1602", OrderSide::sell, "open", 100, 0, 0, "stop"}}),
                    restart(100, {{"1602", OrderSide::sell, "open", 100, 0, 0, "stop"}}),
                    sync(0, {{"1602", OrderSide::sell, "filled", 100, 100, 9, "stop"}}),
                    sync(0), sync(0)},
                   {{OrderSide::buy, 100, 10}, {OrderSide::sell, 100, 9}},
                   0});
    return all;
}

std::string tradier_side(OrderSide side) { return std::string(order_side_text(side)); }

// The remaining quantity is derived, so a partial fill of 40 out of 100 reports 60 left. An order
// with nothing executed has a fill price of 0 and so reports a limit price of 0 as well.
nlohmann::json tradier_order(const OrderSpec& order) {
    return {{"id", std::stoll(order.id)},
            {"type", order.type},
            {"symbol", kTicker},
            {"side", tradier_side(order.side)},
            {"quantity", order.quantity},
            {"status", order.status},
            {"duration", order.type == "stop" ? "gtc" : "day"},
            {"price", order.type == "stop" ? 0.0 : order.fill_price},
            {"stop_price", order.type == "stop" ? 9.0 : 0.0},
            {"avg_fill_price", order.fill_price},
            {"exec_quantity", order.executed},
            {"last_fill_price", order.fill_price},
            {"remaining_quantity", order.quantity - order.executed},
            {"class", "equity"}};
}

// Quantities and prices are sent as text, as Alpaca's API does, so the desk's parsing of them is
// exercised too.
nlohmann::json alpaca_order(const OrderSpec& order) {
    std::string status = order.status;
    // Alpaca has no order status "open"; a working order is "new". The other statuses used in the
    // scenarios are spelled alike at both brokers.
    if (status == "open") status = "new";
    nlohmann::json value = {{"id", order.id},
                            {"client_order_id", ""},
                            {"symbol", kTicker},
                            {"asset_class", "us_equity"},
                            {"qty", std::to_string(order.quantity)},
                            {"filled_qty", std::to_string(order.executed)},
                            {"type", order.type},
                            {"side", order.side == OrderSide::buy ? "buy" : "sell"},
                            {"time_in_force", order.type == "stop" ? "gtc" : "day"},
                            {"status", status}};
    // Null until a share has executed, since an average price of 0 would read as a real price.
    value["filled_avg_price"] = order.executed > 0 ? nlohmann::json(std::to_string(order.fill_price)) : nullptr;
    value["stop_price"] = order.type == "stop" ? nlohmann::json("9.00") : nullptr;
    return value;
}

// The parameter pairs a broker's name with a scenario index, so both brokers are held to the same
// expected records.
class BrokerSync : public ::testing::TestWithParam<std::tuple<const char*, std::size_t>>,
                   protected testing::ConnectedDeskFixture {
protected:
    // Compared as std::string because the parameter is a char pointer, and comparing pointers
    // would compare addresses.
    bool alpaca_selected() const { return std::string(std::get<0>(GetParam())) == "alpaca"; }

    // What the broker shows from now on.
    void show(const Step& step) {
        if (alpaca_selected()) {
            show_alpaca(step);
        } else {
            show_tradier(step);
        }
    }

    void show_tradier(const Step& step) {
        if (step.positions_fail) {
            tradier.reply("GET", kTradierAccount + "/positions", FakeTradier::server_error());
        } else if (step.position == 0) {
            // Tradier answers an empty list with the text "null" where the object would be, and
            // the desk must read that as no shares, not as a failed read.
            tradier.reply("GET", kTradierAccount + "/positions", HttpReply::text(200, R"({"positions":"null"})"));
        } else {
            // The cost basis is for the whole lot, not per share: 40 shares report 400.
            const nlohmann::json position = {{"symbol", kTicker},
                                             {"quantity", step.position},
                                             {"cost_basis", step.position * kEntryPrice},
                                             {"id", 1}};
            tradier.reply("GET", kTradierAccount + "/positions",
                          HttpReply::text(200, nlohmann::json{{"positions", {{"position", {position}}}}}.dump()));
        }
        nlohmann::json list = nlohmann::json::array();
        for (const OrderSpec& order : step.orders) {
            list.push_back(tradier_order(order));
            // Each order is served by its id as well as in the list, so both ways of reading it
            // agree within a step. Replies for orders that a later step leaves out are not
            // withdrawn here.
            tradier.reply("GET", kTradierAccount + "/orders/" + order.id,
                          HttpReply::text(200, nlohmann::json{{"order", tradier_order(order)}}.dump()));
        }
        tradier.reply("GET", kTradierAccount + "/orders",
                      HttpReply::text(200, list.empty() ? std::string(R"({"orders":"null"})")
                                                        : nlohmann::json{{"orders", {{"order", list}}}}.dump()));
    }

    void show_alpaca(const Step& step) {
        // Both hosts get the same answers, so the scenario does not depend on which one the desk
        // calls.
        for (auto* host : {&alpaca.paper(), &alpaca.live()}) {
            if (step.positions_fail) {
                host->route("GET", "/v2/positions", HttpReply::text(500, R"({"message":"internal server error"})"));
            } else {
                nlohmann::json positions = nlohmann::json::array();
                if (step.position != 0) {
                    positions.push_back({{"symbol", kTicker},
                                         {"asset_class", "us_equity"},
                                         {"qty", std::to_string(step.position)},
                                         {"side", "long"},
                                         {"avg_entry_price", "10.00"}});
                }
                host->route("GET", "/v2/positions", HttpReply::text(200, positions.dump()));
            }
            nlohmann::json list = nlohmann::json::array();
            for (const OrderSpec& order : step.orders) {
                list.push_back(alpaca_order(order));
                host->route("GET", "/v2/orders/" + order.id, HttpReply::text(200, alpaca_order(order).dump()));
            }
            host->route("GET", "/v2/orders", HttpReply::text(200, list.dump()));
        }
    }

    // A restart of a live desk: the new desk takes the old one's settings
    // over and resumes live, so its rows come back from the state store
    // with their live order ids.
    void restart_live() {
        // The export must come before the reset that destroys the engine, and the old engine is
        // gone before the new one opens the same folder. There is no connect call: the desk has to
        // be connected by the time resume_armed returns.
        nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
        nlohmann::json settings = state["settings"];
        settings["watchlist"] = {kTicker};
        engine.reset();
        make_connected_engine();
        ASSERT_TRUE(engine->import_desk_state(settings.dump(), "", true));
        engine->resume_armed(true);
        ASSERT_TRUE(engine->is_connected());
    }

    void make_connected_engine() {
        engine = make_engine(engine_options());
        if (alpaca_selected()) {
            use_alpaca(*engine);
        }
    }

    void start() {
        make_connected_engine();
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        // Unsettled sale proceeds matter to a cash account, so the desk is made one before it goes
        // live and can book a sale.
        engine->settings().set_cash_account(true);
        ASSERT_TRUE(engine->set_live(true, false));
    }

    // The journal's trade records of the ticker.
    std::vector<nlohmann::json> journal_trades() {
        std::vector<nlohmann::json> trades;
        std::istringstream lines(testing::DeskFolder::read(
            journal_session_path(folder.data(), folder.wall.now_ms(), folder.wall)));
        for (std::string line; std::getline(lines, line);) {
            // Parsing without exceptions turns a broken or half-written line into a discarded
            // value, which fails is_object and is skipped.
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("kind", "") == "trade" && record.value("symbol", "") == kTicker) {
                trades.push_back(record);
            }
        }
        return trades;
    }

    void run(const Scenario& scenario) {
        SCOPED_TRACE(scenario.name);
        // The row as the desk left it when it last ran live: the new desk
        // takes its orders back going live, and its shares from the broker.
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {scenario.row}).ok());
        // The opening shows the seeded shares but no orders. The checks after start therefore also
        // prove that a pending id survives going live when the order list lacks it.
        Step opening = sync(scenario.row.qty);
        show(opening);
        start();
        ASSERT_TRUE(engine->symbol_row(kTicker).has_value());
        EXPECT_EQ(engine->symbol_row(kTicker)->pending_order_id, scenario.row.pending_order_id);
        EXPECT_EQ(engine->symbol_row(kTicker)->qty, scenario.row.qty);

        int index = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            show(step);
            switch (step.kind) {
                case Step::Kind::sync: EXPECT_TRUE(engine->sync().sync()); break;
                case Step::Kind::restart:
                    restart_live();
                    ASSERT_TRUE(engine->symbol_row(kTicker).has_value()) << "the row comes back from the store";
                    EXPECT_EQ(engine->symbol_row(kTicker)->qty, step.position);
                    break;
            }
        }

        const std::optional<SymbolState> row = engine->symbol_row(kTicker);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->qty, scenario.final_qty);

        // Only sales realize P&L or bring in cash. With 60 sold at 12 and 40 at 9, realized is 120
        // - 40 = 80 and proceeds are 720 + 360 = 1080.
        double realized = 0;
        double proceeds = 0;
        for (const BrokerFill& fill : scenario.fills) {
            if (fill.side == OrderSide::sell) {
                realized += (fill.price - kEntryPrice) * fill.quantity;
                proceeds += fill.price * fill.quantity;
            }
        }
        EXPECT_NEAR(row->realized_pnl, realized, 1e-6) << "live P&L";

        const std::vector<nlohmann::json> trades = journal_trades();
        // The count catches a fill booked twice or missed, and it stops the test before the loop
        // could index past the expected fills.
        ASSERT_EQ(trades.size(), scenario.fills.size()) << "journal";
        for (std::size_t i = 0; i < trades.size(); ++i) {
            EXPECT_EQ(trades[i].value("order_side", ""), order_side_text(scenario.fills[i].side));
            EXPECT_EQ(trades[i].value("quantity", 0), scenario.fills[i].quantity);
            EXPECT_NEAR(trades[i].value("price", 0.0), scenario.fills[i].price, 1e-6);
        }

        std::vector<OrderSide> legs;
        for (const DayTradeRecord& record : engine->books().day_trades(true)) {
            if (record.symbol == kTicker) legs.push_back(record.side);
        }
        ASSERT_EQ(legs.size(), scenario.fills.size()) << "day-trade book";
        for (std::size_t i = 0; i < legs.size(); ++i) EXPECT_EQ(legs[i], scenario.fills[i].side);

        // The sum covers the whole book without a ticker filter, which works because a scenario
        // trades one ticker.
        double settled = 0;
        for (const CashSettlement& settlement : engine->books().pending_settlements()) {
            settled += settlement.dollars;
        }
        EXPECT_NEAR(settled, proceeds, 1e-6) << "settlement book";
    }

    std::unique_ptr<Engine> engine;
};

TEST_P(BrokerSync, EveryFillIsBookedOnceInEveryRecord) { run(scenarios().at(std::get<1>(GetParam()))); }

// Two brokers by five scenarios make ten tests. The range's end is exclusive and written by hand,
// so a sixth scenario runs only once it is raised to 6.
INSTANTIATE_TEST_SUITE_P(
    BothBrokers, BrokerSync, ::testing::Combine(::testing::Values("tradier", "alpaca"), ::testing::Range<std::size_t>(0, 5)),
    [](const ::testing::TestParamInfo<BrokerSync::ParamType>& info) {
        return std::string(std::get<0>(info.param)) + "_" + scenarios().at(std::get<1>(info.param)).name;
    });

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Pausing cancels the desk's own exit. When the broker filled part of it
// before the cancel took, those shares are booked before the row lets the
// order go; they used to vanish with the cleared order id.
class PausedDeskCancel : public ::testing::Test, protected testing::ConnectedDeskFixture {};

TEST_F(PausedDeskCancel, SharesSoldBeforeTheCancelTookAreBooked) {
    const std::string exit_id = "ex7-0000-4000-8000-000000000001";
    const nlohmann::json cancelled = {{"id", exit_id},         {"client_order_id", ""},
                                      {"symbol", "AAPL"},      {"asset_class", "us_equity"},
                                      {"qty", "10"},           {"filled_qty", "3"},
                                      {"filled_avg_price", "170.25"}, {"type", "limit"},
                                      {"side", "sell"},        {"time_in_force", "day"},
                                      {"status", "canceled"}};
    nlohmann::json working = cancelled;
    working["filled_qty"] = "0";
    working["filled_avg_price"] = nullptr;
    working["status"] = "new";
    // The 204 reply has no body and says nothing about fills, so the desk learns of the 3 sold
    // shares only by reading the order.
    alpaca.paper().route("DELETE", "/v2/orders/" + exit_id, HttpReply::text(204, ""));
    alpaca.paper().route("GET", "/v2/orders/" + exit_id, HttpReply::text(200, working.dump()));
    alpaca.paper().route("GET", "/v2/positions",
                         HttpReply::text(200, R"([{"symbol":"AAPL","asset_class":"us_equity","qty":"10",)"
                                              R"("side":"long","avg_entry_price":"168.25"}])"));

    // The desk ran live before with the exit working.
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 168.25);
    row.stop_price = 160;
    row.scaled_out = true;
    row.last_price = 170;
    row.working = true;
    row.pending_order_id = exit_id;
    row.pending_side = OrderSide::sell;
    row.pending_qty = 10;
    row.qty_at_order = 10;
    ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
    auto engine = make_engine(engine_options());
    use_alpaca(*engine);
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    // Without the order and all 10 shares on the row at this point, the empty order id checked at
    // the end would prove nothing.
    const std::optional<SymbolState> before = engine->symbol_row("AAPL");
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->pending_order_id, exit_id);
    ASSERT_EQ(before->qty, 10);

    // The broker filled 3 shares before the cancel took, and now shows the
    // 7 left.
    alpaca.paper().route("GET", "/v2/orders/" + exit_id, HttpReply::text(200, cancelled.dump()));
    alpaca.paper().route("GET", "/v2/positions",
                         HttpReply::text(200, R"([{"symbol":"AAPL","asset_class":"us_equity","qty":"7",)"
                                              R"("side":"long","avg_entry_price":"168.25"}])"));
    EXPECT_TRUE(engine->arm_orders().ok());
    engine->pause_orders();
    // The checks wait for one tick after the pause, so they see the row once both have run.
    engine->tick_once();

    const std::optional<SymbolState> after = engine->symbol_row("AAPL");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->pending_order_id.empty());
    // Three shares at a gain of 2 each make 6.
    EXPECT_NEAR(after->realized_pnl, 3 * (170.25 - 168.25), 1e-6);
    // The broker's 7 already leaves out the 3 sold; taking the fill off that count again would
    // give 4.
    EXPECT_EQ(after->qty, 7);
    const std::vector<DayTradeRecord> legs = engine->books().day_trades(true);
    ASSERT_EQ(legs.size(), 1U);
    EXPECT_EQ(legs[0].side, OrderSide::sell);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

class BrokerSyncImports : public ::testing::Test, protected testing::ConnectedDeskFixture {};

// A broker position the desk did not know becomes a watched, streamed row;
// an option position never becomes a row, whatever the reader lets by.
TEST_F(BrokerSyncImports, AnUnknownEquityPositionBecomesAWatchedRowAndAnOptionNever) {
    tradier.reply("GET", kTradierAccount + "/positions",
                  HttpReply::text(200, R"({"positions":{"position":[)"
                                       R"({"symbol":"MSFT","quantity":5.0,"cost_basis":2000.0,"id":1},)"
                                       R"({"symbol":"AAPL240621C00190000","quantity":1.0,"cost_basis":500.0,"id":2}]}})"));
    tradier.reply("GET", kTradierAccount + "/orders", HttpReply::text(200, R"({"orders":"null"})"));
    auto engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));

    const std::optional<SymbolState> row = engine->symbol_row("MSFT");
    ASSERT_TRUE(row.has_value());
    // The average price is derived from the lot's cost: 2000 / 5 = 400.
    EXPECT_EQ(row->qty, 5);
    EXPECT_DOUBLE_EQ(row->avg_price, 400);
    EXPECT_FALSE(engine->symbol_row("AAPL240621C00190000").has_value());
    const std::vector<std::string> watchlist = engine->settings().desk().watchlist;
    EXPECT_EQ(std::count(watchlist.begin(), watchlist.end(), "MSFT"), 1);
    // The option's symbol has 19 characters, so it would break this limit if it had slipped into
    // the watchlist.
    for (const std::string& ticker : watchlist) EXPECT_LE(ticker.size(), 12U) << ticker;
    EXPECT_TRUE(engine->sync().positions_known());

    // Known now: a later sync imports nothing again.
    EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(log_count("MSFT", "Imported from broker positions"), 1);

    // An unreadable reply is no evidence the lot is gone.
    tradier.reply("GET", kTradierAccount + "/positions", HttpReply::text(200, R"({"positions":{"position":7}})"));
    // The sync itself still succeeds; only positions_known tells that the share count could not be
    // read.
    EXPECT_TRUE(engine->sync().sync());
    EXPECT_FALSE(engine->sync().positions_known());
    EXPECT_EQ(engine->symbol_row("MSFT")->qty, 5);
    // Nor does it count towards clearing the lot: reads without it keep
    // the lot, with nothing to sell, until they outlast the lag bound.
    tradier.reply("GET", kTradierAccount + "/positions", HttpReply::text(200, R"({"positions":"null"})"));
    // Through these reads the row has no shares yet still counts as holding, so a quantity of 0
    // alone does not mean the lot was let go. Had the unreadable reply counted as a miss, the last
    // pass would find holding already false.
    for (int read = 0; read < kMostLaggingReads; ++read) {
        EXPECT_TRUE(engine->sync().sync());
        EXPECT_TRUE(engine->sync().positions_known());
        EXPECT_EQ(engine->symbol_row("MSFT")->qty, 0);
        EXPECT_TRUE(engine->symbol_row("MSFT")->holding);
    }
    // One read past the bound is what lets the lot go.
    EXPECT_TRUE(engine->sync().sync());
    EXPECT_EQ(engine->symbol_row("MSFT")->qty, 0);
    EXPECT_FALSE(engine->symbol_row("MSFT")->holding);
}

}  // namespace
}  // namespace kestrune
