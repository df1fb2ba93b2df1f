// Order replies whose share counts cannot be true, read by both brokers'
// readers, and positions the desk cannot hold as rows set aside rather than
// failing the whole read when the caller asks for them.
#include "market/order_reply_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "market/alpaca/alpaca_trading_replies.h"
#include "market/position_reply_rules.h"
#include "market/tradier/tradier_replies_account.h"

namespace kestrune {
namespace {

// The executed count of an order of 10 shares, as a JSON value, in an
// order that ended canceled: a count alone, which any status may carry.
struct CountCase {
    const char* executed;
    bool true_count;
};

const CountCase kCounts[] = {
    {"0", true},      {"10", true},     {"\"4\"", true},   {"null", true},     {"11", false},
    {"0.5", false},   {"-3", false},    {"1e18", false},   {"\"NaN\"", false}, {"\"\"", false},
    {"true", false},  {"[1]", false},   {"\"9.5\"", false}, {"1e308", false},
};

std::string tradier_order(const char* executed, const char* status = "canceled") {
    return std::string(R"({"id":7001,"symbol":"SPY","side":"buy","type":"limit","tag":"kvm-SPY-buy-10-10000-1",)") +
           R"("status":")" + status + R"(","quantity":10,"exec_quantity":)" + executed + "}";
}

std::string alpaca_order(const char* executed, const char* status = "canceled") {
    const nlohmann::json value = nlohmann::json::parse(executed);
    return nlohmann::json{{"id", "ab7001-0000-4000-8000-000000000000"},
                          {"client_order_id", "kvm-AAPL-buy-10-10000-1"},
                          {"symbol", "AAPL"},
                          {"side", "buy"},
                          {"status", status},
                          {"qty", "10"},
                          {"filled_qty", value}}
        .dump();
}

TEST(OrderReplyRules, AnExecutedCountNoOrderCanHaveRefusesTheReplyOnBothBrokers) {
    for (const CountCase& count : kCounts) {
        SCOPED_TRACE(count.executed);
        const std::string tradier = tradier_order(count.executed);
        const Result<BrokerOrder> one = parse_tradier_order_reply(R"({"order":)" + tradier + "}");
        const Result<std::vector<BrokerOrder>> list =
            parse_tradier_orders(R"({"orders":{"order":[{"id":1,"status":"open","quantity":5},)" + tradier + "]}}");
        std::vector<BrokerOrder> alpaca;
        const Status read =
            parse_alpaca_orders(nlohmann::json::parse("[" + alpaca_order(count.executed) + "]"), alpaca);
        EXPECT_EQ(one.ok(), count.true_count);
        EXPECT_EQ(list.ok(), count.true_count);
        EXPECT_EQ(read.ok(), count.true_count);
        if (!count.true_count) {
            EXPECT_EQ(one.code(), ErrorCode::untrue);
            EXPECT_EQ(list.code(), ErrorCode::untrue);
            EXPECT_EQ(read.code(), ErrorCode::untrue);
            EXPECT_NE(one.error().find("Tradier order reply holds order \"7001\" with an executed count"),
                      std::string::npos)
                << one.error();
            EXPECT_NE(list.error().find("Tradier orders reply holds order \"7001\""), std::string::npos);
            EXPECT_NE(read.message().find("Alpaca orders reply holds order \"ab7001-0000-4000-8000-000000000000\""),
                      std::string::npos)
                << read.message();
        }
    }
}

// "filled" says every ordered share executed: an executed count below the
// quantity beside it cannot be true. Without an executed count, or with a
// status that claims no whole fill, the reply says nothing untrue.
TEST(OrderReplyRules, FilledBesideFewerExecutedSharesThanOrderedRefusesTheReplyOnBothBrokers) {
    struct FilledCase {
        const char* executed;
        const char* status;
        bool true_reply;
    };
    const FilledCase cases[] = {
        {"0", "filled", false},         {"9", "filled", false},          {"\"0\"", "filled", false},
        {"10", "filled", true},         {"null", "filled", true},        {"0", "partially_filled", true},
        {"0", "open", true},            {"4", "canceled", true},
    };
    for (const FilledCase& filled : cases) {
        SCOPED_TRACE(std::string(filled.status) + " " + filled.executed);
        const Result<BrokerOrder> one =
            parse_tradier_order_reply(R"({"order":)" + tradier_order(filled.executed, filled.status) + "}");
        std::vector<BrokerOrder> alpaca;
        const Status read = parse_alpaca_orders(
            nlohmann::json::parse("[" + alpaca_order(filled.executed, filled.status) + "]"), alpaca);
        EXPECT_EQ(one.ok(), filled.true_reply);
        EXPECT_EQ(read.ok(), filled.true_reply);
        if (filled.true_reply) continue;
        EXPECT_EQ(one.code(), ErrorCode::untrue);
        EXPECT_EQ(read.code(), ErrorCode::untrue);
    }
    const Status zero = checked_order_shares(
        "Tradier orders reply", nlohmann::json::parse(tradier_order("0", "filled")), kTradierOrderShares);
    EXPECT_EQ(zero.message(), "Tradier orders reply holds order \"7001\" with an executed count below the order's "
                              "quantity while its status says filled: 0 of 10");
    // With no quantity the status bounds nothing.
    EXPECT_TRUE(checked_order_shares("Alpaca orders reply",
                                     nlohmann::json::parse(R"({"id":"a-1","status":"filled","filled_qty":"0"})"),
                                     kAlpacaOrderShares)
                    .ok());
}

// A list that holds one untrue order keeps the rest when the caller takes
// such orders aside: the untrue one is named with its id, tag and symbol.
TEST(OrderReplyRules, AnUntrueOrderIsSetAsideFromAListWhenAskedForOnBothBrokers) {
    const std::string tradier = R"({"orders":{"order":[{"id":1,"symbol":"SPY","status":"open","quantity":5},)" +
                                tradier_order("1e18", "filled") + "]}}";
    const nlohmann::json alpaca = nlohmann::json::parse(
        R"([{"id":"a-1","symbol":"AAPL","status":"new","qty":"5","filled_qty":"0"},)" + alpaca_order("0", "filled") +
        "]");
    std::vector<UntrueOrder> from_tradier;
    std::vector<UntrueOrder> from_alpaca;
    const Result<std::vector<BrokerOrder>> tradier_read = parse_tradier_orders(tradier, nullptr, &from_tradier);
    std::vector<BrokerOrder> alpaca_read;
    ASSERT_TRUE(parse_alpaca_orders(alpaca, alpaca_read, &from_alpaca).ok());
    ASSERT_TRUE(tradier_read.ok()) << tradier_read.error();
    ASSERT_EQ(tradier_read->size(), 1U);
    EXPECT_EQ(tradier_read->front().id, "1");
    ASSERT_EQ(alpaca_read.size(), 1U);
    EXPECT_EQ(alpaca_read.front().id, "a-1");
    ASSERT_EQ(from_tradier.size(), 1U);
    EXPECT_EQ(from_tradier[0].id, "7001");
    EXPECT_EQ(from_tradier[0].tag, "kvm-SPY-buy-10-10000-1");
    EXPECT_EQ(from_tradier[0].symbol, "SPY");
    EXPECT_EQ(from_tradier[0].why,
              "Tradier orders reply holds order \"7001\" with an executed count no account can hold: 1e+18 of 10");
    ASSERT_EQ(from_alpaca.size(), 1U);
    EXPECT_EQ(from_alpaca[0].id, "ab7001-0000-4000-8000-000000000000");
    EXPECT_EQ(from_alpaca[0].tag, "kvm-AAPL-buy-10-10000-1");
    EXPECT_EQ(from_alpaca[0].symbol, "AAPL");
    EXPECT_NE(from_alpaca[0].why.find("while its status says filled: 0 of 10"), std::string::npos)
        << from_alpaca[0].why;
    // Without the list the whole read fails, as before.
    EXPECT_EQ(parse_tradier_orders(tradier).code(), ErrorCode::untrue);
    std::vector<BrokerOrder> whole;
    EXPECT_EQ(parse_alpaca_orders(alpaca, whole).code(), ErrorCode::untrue);
}

TEST(OrderReplyRules, ARemainingCountMayBeFractionalButNoMoreThanTheOrder) {
    const OrderShareMembers& members = kTradierOrderShares;
    const auto order = [](const char* remaining) {
        return nlohmann::json::parse(std::string(R"({"id":1,"quantity":2.5,"exec_quantity":0,"remaining_quantity":)") +
                                     remaining + "}");
    };
    EXPECT_TRUE(checked_order_shares("Tradier orders reply", order("2.5"), members).ok());
    EXPECT_TRUE(checked_order_shares("Tradier orders reply", order("null"), members).ok());
    for (const char* untrue : {"3", "-0.5", "1e18", "\"x\""}) {
        EXPECT_FALSE(checked_order_shares("Tradier orders reply", order(untrue), members).ok()) << untrue;
    }
    // Without a quantity the reply names no bound but the account's.
    EXPECT_TRUE(checked_order_shares("Tradier orders reply", nlohmann::json::parse(R"({"exec_quantity":7})"), members)
                    .ok());
    const Status no_number = checked_order_shares(
        "Alpaca orders reply", nlohmann::json::parse(R"({"id":"a-1","qty":"10","filled_qty":"NaN"})"),
        kAlpacaOrderShares);
    EXPECT_EQ(no_number.message(),
              "Alpaca orders reply holds order \"a-1\" with an executed count that is no number: \"NaN\" of 10");
    const Status huge = checked_order_shares("Tradier orders reply", nlohmann::json::parse(R"({"exec_quantity":1e18})"),
                                             members);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.message(),
              "Tradier orders reply holds order \"\" with an executed count no account can hold: 1e+18");
}

// A position the desk cannot hold as a row is set aside, named, when the
// caller asks for such positions; a ticker listed twice still fails the
// read, and without the list every such position does, as before.
TEST(UnheldPositions, AreSetAsideWhenAskedForOnBothBrokers) {
    const std::string tradier =
        R"({"positions":{"position":[{"symbol":"AAPL","quantity":10,"cost_basis":1000},)"
        R"({"symbol":"XYZ","quantity":0.5,"cost_basis":50},{"symbol":"../../x","quantity":3,"cost_basis":300}]}})";
    const nlohmann::json alpaca = nlohmann::json::parse(
        R"([{"symbol":"AAPL","qty":"10","side":"long","cost_basis":"1000","avg_entry_price":"100"},)"
        R"({"symbol":"XYZ","qty":"0.5","side":"long"},{"symbol":"../../x","qty":"3","side":"long"}])");
    std::vector<UnheldPosition> from_tradier;
    std::vector<UnheldPosition> from_alpaca;
    const Result<std::vector<Position>> tradier_read = parse_tradier_positions(tradier, nullptr, &from_tradier);
    const Result<std::vector<Position>> alpaca_read = parse_alpaca_positions(alpaca, &from_alpaca);
    for (const auto* read : {&tradier_read, &alpaca_read}) {
        ASSERT_TRUE(read->ok()) << read->error();
        ASSERT_EQ(read->value().size(), 1U);
        EXPECT_EQ(read->value().front().symbol, "AAPL");
        EXPECT_EQ(read->value().front().quantity, 10);
    }
    for (const auto* unheld : {&from_tradier, &from_alpaca}) {
        ASSERT_EQ(unheld->size(), 2U);
        EXPECT_EQ(unheld->at(0).symbol, "XYZ");
        EXPECT_NE(unheld->at(0).why.find("\"XYZ\" in a quantity no account can hold: 0.5"), std::string::npos);
        EXPECT_EQ(unheld->at(1).symbol, "../../x");
        EXPECT_NE(unheld->at(1).why.find("a symbol the desk cannot use"), std::string::npos);
    }
    EXPECT_FALSE(parse_tradier_positions(tradier).ok());
    EXPECT_FALSE(parse_alpaca_positions(alpaca).ok());

    std::vector<UnheldPosition> twice;
    EXPECT_FALSE(parse_tradier_positions(
                     R"({"positions":{"position":[{"symbol":"AAPL","quantity":10},{"symbol":"AAPL","quantity":0.5}]}})",
                     nullptr, &twice)
                     .ok());
}

// What the desk makes of the set-aside positions: one of a ticker it
// follows fails that row's read (or the whole read, when the caller cannot
// fail a row alone); any other is left out.
TEST(UnheldPositions, FailTheReadOfAFollowedTickerAlone) {
    const std::vector<Position> held = {{"AAPL", 10, 1000, 100}};
    const std::vector<UnheldPosition> unheld = {{"XYZ", "XYZ is fractional"}, {"msft", "msft is fractional"}};
    const auto follows = [](const std::string& symbol) { return symbol == "msft"; };
    std::vector<std::string> unread;
    const Result<std::vector<Position>> per_row =
        followed_positions(Result<std::vector<Position>>::success(held), unheld, follows, &unread);
    ASSERT_TRUE(per_row.ok());
    EXPECT_EQ(per_row->size(), 1U);
    EXPECT_EQ(unread, std::vector<std::string>{"MSFT"});
    const Result<std::vector<Position>> whole =
        followed_positions(Result<std::vector<Position>>::success(held), unheld, follows, nullptr);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), "msft is fractional");
    const Result<std::vector<Position>> unfollowed = followed_positions(
        Result<std::vector<Position>>::success(held), unheld, [](const std::string&) { return false; }, nullptr);
    ASSERT_TRUE(unfollowed.ok());
    EXPECT_EQ(unfollowed->size(), 1U);
}

}  // namespace
}  // namespace kestrune
