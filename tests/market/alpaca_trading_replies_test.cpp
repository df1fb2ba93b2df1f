#include "market/alpaca/alpaca_trading_replies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_alpaca.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::alpaca_fixture;

json fixture(const std::string& name) { return json::parse(alpaca_fixture(name)); }

OrderRequest request_for(OrderSide side, std::string type, double limit, double stop) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.quantity = 10;
    request.side = side;
    request.type = std::move(type);
    request.limit_price = limit;
    request.stop_price = stop;
    return request;
}

struct BodyCase {
    const char* name;
    OrderRequest request;
    json expected;
};

class AlpacaOrderBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(AlpacaOrderBody, MatchesTheTable) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(alpaca_order_problem(c.request), "");
    EXPECT_EQ(alpaca_order_body(c.request, "cid-1"), c.expected) << alpaca_order_body(c.request, "cid-1").dump();
}

OrderRequest oco_exit() {
    OrderRequest request = request_for(OrderSide::sell, "stop", 12, 0.5);
    request.order_class = "oco";
    request.duration = "day";
    return request;
}

OrderRequest empty_side_and_type() {
    OrderRequest request = request_for(OrderRequest{}.side, "", 0.5, 0);
    request.duration = "";
    return request;
}

INSTANTIATE_TEST_SUITE_P(
    Sides, AlpacaOrderBody,
    ::testing::Values(
        BodyCase{"buy_limit", request_for(OrderSide::buy, "limit", 12, 0),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "buy"}, {"position_intent", "buy_to_open"},
                      {"time_in_force", "day"}, {"client_order_id", "cid-1"}, {"type", "limit"},
                      {"limit_price", "12.00"}}},
        BodyCase{"sell_stop", request_for(OrderSide::sell, "stop", 0, 95),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "sell"}, {"position_intent", "sell_to_close"},
                      {"time_in_force", "day"}, {"client_order_id", "cid-1"}, {"type", "stop"},
                      {"stop_price", "95.00"}}},
        BodyCase{"sell_short_stop_limit", request_for(OrderSide::sell_short, "stop_limit", 0.5, 0.75),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "sell"}, {"position_intent", "sell_to_open"},
                      {"time_in_force", "day"}, {"client_order_id", "cid-1"}, {"type", "stop_limit"},
                      {"limit_price", "0.5000"}, {"stop_price", "0.7500"}}},
        BodyCase{"buy_to_cover_market", request_for(OrderSide::buy_to_cover, "market", 0, 0),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "buy"}, {"position_intent", "buy_to_close"},
                      {"time_in_force", "day"}, {"client_order_id", "cid-1"}, {"type", "market"}}},
        BodyCase{"empty_side_and_type_is_a_day_limit_buy", empty_side_and_type(),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "buy"}, {"position_intent", "buy_to_open"},
                      {"time_in_force", "day"}, {"client_order_id", "cid-1"}, {"type", "limit"},
                      {"limit_price", "0.5000"}}},
        BodyCase{"oco_exit_is_gtc_limit_with_both_legs", oco_exit(),
                 json{{"symbol", "AAPL"}, {"qty", "10"}, {"side", "sell"}, {"position_intent", "sell_to_close"},
                      {"time_in_force", "gtc"}, {"client_order_id", "cid-1"}, {"type", "limit"},
                      {"order_class", "oco"}, {"take_profit", {{"limit_price", "12.00"}}},
                      {"stop_loss", {{"stop_price", "0.5000"}}}}}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(AlpacaOrderProblem, RefusesWithTheExactTexts) {
    struct Case {
        OrderRequest request;
        const char* expected;
    };
    OrderRequest no_symbol = request_for(OrderSide::buy, "limit", 10, 0);
    no_symbol.symbol.clear();
    OrderRequest zero_quantity = request_for(OrderSide::buy, "limit", 10, 0);
    zero_quantity.quantity = 0;
    OrderRequest oco_without_stop = oco_exit();
    oco_without_stop.stop_price = 0;
    OrderRequest nan_limit = request_for(OrderSide::buy, "limit", std::nan(""), 0);
    const Case cases[] = {
        {no_symbol, "Invalid equity order"},
        {zero_quantity, "Invalid equity order"},
        {request_for(OrderSide::buy, "limit", 0, 0), "Invalid equity order"},
        {request_for(OrderSide::buy, "stop_limit", 0, 5), "Invalid equity order"},
        {request_for(OrderSide::sell, "stop", 10, 0), "Invalid stop order"},
        {request_for(OrderSide::sell, "stop_limit", 10, -1), "Invalid stop order"},
        {oco_without_stop, "Invalid OCO exit"},
        {nan_limit, "Invalid equity order"},
    };
    for (const Case& c : cases) EXPECT_EQ(alpaca_order_problem(c.request), c.expected);
}

TEST(AlpacaOrderSide, RecoversTheDeskSideFromTheClientOrderId) {
    EXPECT_EQ(alpaca_order_side("kvss-1709652662000-3", "sell"), OrderSide::sell_short);
    EXPECT_EQ(alpaca_order_side("desk-AAPL-sell_short-7", "sell"), OrderSide::sell_short);
    EXPECT_EQ(alpaca_order_side("kvbc-1709652662000-4", "buy"), OrderSide::buy_to_cover);
    EXPECT_EQ(alpaca_order_side("desk-TSLA-buy_to_cover-2", "buy"), OrderSide::buy_to_cover);
    EXPECT_EQ(alpaca_order_side("kvsl-1-1", "sell"), OrderSide::sell);
    EXPECT_EQ(alpaca_order_side("", "buy"), OrderSide::buy);
    for (const char* other : {"BUY", "", "sell_short", "short"}) {
        EXPECT_FALSE(alpaca_order_side("", other).has_value()) << other;
    }
    EXPECT_EQ(alpaca_side(OrderSide::sell_short).id_prefix, "kvss-");
    EXPECT_EQ(alpaca_side(OrderSide::buy_to_cover).id_prefix, "kvbc-");
    EXPECT_EQ(alpaca_side(OrderSide::sell).id_prefix, "kvsl-");
    EXPECT_EQ(alpaca_side(OrderSide::buy).id_prefix, "kvby-");
}

TEST(AlpacaOrderStatus, FoldsIntoTheDeskVocabulary) {
    const std::pair<const char*, const char*> cases[] = {
        {"new", "open"},           {"accepted", "open"},        {"pending_new", "open"},
        {"accepted_for_bidding", "open"}, {"pending_replace", "open"}, {"pending_cancel", "open"},
        {"calculated", "open"},    {"held", "open"},            {"done_for_day", "expired"},
        {"expired", "expired"},    {"suspended", "expired"},    {"replaced", "canceled"},
        {"partially_filled", "partially_filled"},              {"filled", "filled"},
        {"canceled", "canceled"},  {"rejected", "rejected"},    {"", ""}};
    for (const auto& [broker, desk] : cases) EXPECT_EQ(alpaca_order_status(broker), desk) << broker;
}

TEST(AlpacaOrders, DocumentedOrderReadsIntoTheRecord) {
    const BrokerOrder order = parse_alpaca_order(fixture("order.json"));
    EXPECT_EQ(order.id, "61e69015-8549-4bfd-b9c3-01e75843f47d");
    EXPECT_EQ(order.tag, "kvss-1709652662000-3");
    EXPECT_EQ(order.symbol, "AAPL");
    EXPECT_EQ(order.side, OrderSide::sell_short);
    EXPECT_EQ(order.status, "open");
    EXPECT_EQ(order.type, "stop_limit");
    EXPECT_EQ(order.duration, "gtc");
    EXPECT_EQ(order.quantity, 5);
    EXPECT_DOUBLE_EQ(order.exec_quantity, 7);
    EXPECT_DOUBLE_EQ(order.remaining_quantity, 0);  // overfilled never goes negative
    EXPECT_DOUBLE_EQ(order.avg_fill_price, 170.5);
    EXPECT_DOUBLE_EQ(order.last_fill_price, 170.5);
    EXPECT_DOUBLE_EQ(order.price, 170);
    EXPECT_DOUBLE_EQ(order.stop_price, 171.25);
}

TEST(AlpacaOrders, ListFlattensLegsAfterTheirParent) {
    std::vector<BrokerOrder> list;
    ASSERT_TRUE(parse_alpaca_orders(fixture("orders_open.json"), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].symbol, "AAPL");
    EXPECT_EQ(list[0].status, "partially_filled");
    EXPECT_DOUBLE_EQ(list[0].remaining_quantity, 10);
    EXPECT_EQ(list[1].id, "b3a1c6e2-0c55-4a5e-9a5c-5d1f9e0b7a10");
    EXPECT_EQ(list[1].status, "open");
    EXPECT_EQ(list[2].id, "c7d8e9f0-1111-4222-8333-944455556666");
    EXPECT_EQ(list[2].type, "stop");
    EXPECT_DOUBLE_EQ(list[2].stop_price, 190);
    EXPECT_DOUBLE_EQ(list[2].avg_fill_price, 0);  // null reads as 0
}

TEST(AlpacaOrders, ListSkipsWhatIsNoOrder) {
    std::vector<BrokerOrder> list;
    ASSERT_TRUE(parse_alpaca_orders(json::parse(R"([1, "x", null, {}, {"legs": []}, {"status": "new"},
                                        [{"id": 42, "qty": "1e300"}],
                                        {"legs": [{"id": "leg"}]}])"),
                                    list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].status, "open");
    EXPECT_EQ(list[1].id, "42");
    EXPECT_EQ(list[1].quantity, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(list[2].id, "leg");  // a parent without id contributes only its legs
}

TEST(AlpacaBalances, DocumentedAccountReadsIntoBalances) {
    const Result<AccountBalances> balances = parse_alpaca_balances(fixture("account.json"));
    ASSERT_TRUE(balances.ok()) << balances.error();
    EXPECT_DOUBLE_EQ(balances->equity, 103820.56);
    EXPECT_DOUBLE_EQ(balances->buying_power, 262113.632);
    EXPECT_DOUBLE_EQ(balances->cash, -23140.2);
    EXPECT_FALSE(balances->cash_available_known);
    EXPECT_FALSE(balances->margin_call_known);

    json cash_account = fixture("account.json");
    cash_account["cash_withdrawable"] = "512.5";
    const Result<AccountBalances> cash = parse_alpaca_balances(cash_account);
    ASSERT_TRUE(cash.ok());
    EXPECT_TRUE(cash->cash_available_known);
    EXPECT_DOUBLE_EQ(cash->cash_available, 512.5);
}

TEST(AlpacaBalances, ReplyWithoutReadableEquityIsAnErrorNotZero) {
    for (const char* text : {R"({"cash": "10"})", R"({"equity": null})", R"({"equity": "n/a"})", R"({"equity": ""})",
                             R"({"equity": true})", R"({"equity": ["1"]})", R"({"equity": {"value": 1}})", "[]",
                             "null", "\"equity\""}) {
        EXPECT_FALSE(parse_alpaca_balances(json::parse(text)).ok()) << text;
    }
    const Result<AccountBalances> documented = parse_alpaca_balances(fixture("account_equity_not_number.json"));
    EXPECT_FALSE(documented.ok());
    EXPECT_EQ(documented.error(), "Alpaca account reply had no readable equity");
    EXPECT_DOUBLE_EQ(parse_alpaca_balances(json::parse(R"({"equity": "0"})")).value().equity, 0);
}

TEST(AlpacaPositions, QuantityThatIsNoNumberIsAnErrorNotZero) {
    for (const char* qty : {R"("n/a")", "null", "true", R"("")", "[10]"}) {
        const std::string reply = std::string(R"([{"symbol": "AAPL", "qty": "10"}, {"symbol": "TSLA", "qty": )") + qty +
                                  R"(, "side": "short"}])";
        EXPECT_FALSE(parse_alpaca_positions(json::parse(reply)).ok()) << qty;
    }
    const std::string without = R"([{"symbol": "TSLA", "side": "short"}])";
    EXPECT_FALSE(parse_alpaca_positions(json::parse(without)).ok());
}

TEST(AlpacaPositions, DocumentedPositionsAndShorts) {
    const Result<std::vector<Position>> positions = parse_alpaca_positions(fixture("positions.json"));
    ASSERT_TRUE(positions.ok());
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ(positions.value()[0].symbol, "AAPL");
    EXPECT_EQ(positions.value()[0].quantity, 10);
    EXPECT_DOUBLE_EQ(positions.value()[0].avg_price, 168.25);
    EXPECT_DOUBLE_EQ(positions.value()[0].cost_basis, 1682.5);
    EXPECT_EQ(positions.value()[1].symbol, "TSLA");
    EXPECT_EQ(positions.value()[1].quantity, -7);
}

TEST(AlpacaPositions, WrongShapeIsAnError) {
    EXPECT_FALSE(parse_alpaca_positions(json::parse(R"({"symbol": "AAPL"})")).ok());
    EXPECT_FALSE(parse_alpaca_positions(json::parse("null")).ok());
}

// A figure no account can hold, or a list the desk cannot map to one row per
// ticker, refuses the whole reply: clamped or rounded, it became a row, a
// stop and a sale for shares the account never held.
TEST(AlpacaPositions, FiguresNoAccountCanHoldRefuseTheReply) {
    const auto positions = [](const std::string& element) {
        return json::parse(
            R"([{"symbol": "AAPL", "asset_class": "us_equity", "qty": "10", "side": "long", "cost_basis": "1000",)"
            R"( "avg_entry_price": "100"}, )" +
            element + "]");
    };
    for (const std::string& element : {
             std::string(R"({"symbol": "SPY", "qty": "1000000000000000000", "side": "long"})"),
             std::string(R"({"symbol": "X", "qty": "9e99", "side": "short"})"),
             std::string(R"({"symbol": "Y", "qty": "0.5", "side": "long"})"),
             std::string(R"({"symbol": "Y", "qty": "2.5", "side": "long"})"),
             std::string(R"({"symbol": "Y", "qty": "2", "side": "long", "avg_entry_price": "1e300"})"),
             std::string(R"({"symbol": "AAPL", "qty": "15", "side": "long"})"),
             std::string(R"({"symbol": "../../x", "qty": "3", "side": "long"})"),
             std::string(R"({"qty": "3"})"),
             std::string("7"),
         }) {
        EXPECT_FALSE(parse_alpaca_positions(positions(element)).ok()) << element;
    }
    // Options and crypto are left out, not refused.
    const Result<std::vector<Position>> mixed = parse_alpaca_positions(
        positions(R"({"symbol": "AAPL240119C00190000", "asset_class": "us_option", "qty": "2", "side": "long"}, )"
                  R"({"symbol": "BTC/USD", "asset_class": "crypto", "qty": "0.25", "side": "long"})"));
    ASSERT_TRUE(mixed.ok()) << mixed.error();
    ASSERT_EQ(mixed->size(), 1U);
    EXPECT_EQ(mixed.value()[0].quantity, 10);
}

TEST(AlpacaAssets, MatchAndEasyToBorrowFlag) {
    const SymbolMatch apple = alpaca_asset_match(fixture("asset_aapl.json"));
    EXPECT_EQ(apple.symbol, "AAPL");
    EXPECT_EQ(apple.description, "Apple Inc. Common Stock");
    EXPECT_EQ(apple.exchange, "NASDAQ");
    EXPECT_EQ(apple.type, "stock");
    EXPECT_EQ(alpaca_asset_match(json{{"symbol", "SPY"}, {"exchange", "ARCA"}}).type, "etf");
    EXPECT_TRUE(json_easy_to_borrow(fixture("asset_aapl.json"), false));
    EXPECT_TRUE(json_easy_to_borrow(json{{"easy_to_borrow", "yes"}}, true));
    EXPECT_FALSE(json_easy_to_borrow(json::array(), false));
}

TEST(AlpacaOrderId, OnlySafePathSegmentsPass) {
    const std::string longest(64, 'a');
    for (const std::string& id : {std::string("61e69015-8549-4bfd-b9c3-01e75843f47d"), std::string("A_z-9"), longest}) {
        EXPECT_TRUE(alpaca_order_id_valid(id)) << id;
    }
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("a?b"), std::string("a b"), std::string("%2e"), longest + "a",
                                  std::string("id\0x", 4)}) {
        EXPECT_FALSE(alpaca_order_id_valid(id)) << id;
    }
}

}  // namespace
}  // namespace kestrune
