/*
 * Checks the functions that turn the broker's account JSON into positions, orders, balances and
 * ids. Replies come from fixtures or short literals and go straight into a parser, with no network
 * between. The list and balance parsers refuse text they cannot read, so that an unreadable
 * account is not taken for an empty one; the id and order-reply readers answer with empty values,
 * which the caller must check. Option positions and orders are left out of the lists and counted
 * through an optional out parameter.
 */
#include "market/tradier/tradier_replies_account.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "tradier_replies_fixtures.h"

namespace kestrune {
namespace {

using testing::tradier_fixture;

// ---- positions ---------------------------------------------------------------

struct PositionsCase {
    const char* fixture;
    bool ok;
    // symbols, quantities and avg_prices run in parallel: index i in each describes the same
    // position.
    std::vector<std::string> symbols;
    std::vector<std::int32_t> quantities;
    std::vector<double> avg_prices;
};

class TradierPositionsFixture : public ::testing::TestWithParam<PositionsCase> {};

// A refused reply must carry a message. For an accepted one the size is asserted before the loop,
// so that indexing the positions stays in range.
TEST_P(TradierPositionsFixture, ReadsPositionsOrRefusesTheReply) {
    const PositionsCase& c = GetParam();
    Result<std::vector<Position>> positions = parse_tradier_positions(tradier_fixture(c.fixture));
    ASSERT_EQ(positions.ok(), c.ok) << positions.error();
    if (!c.ok) {
        EXPECT_FALSE(positions.error().empty());
        return;
    }
    ASSERT_EQ(positions->size(), c.symbols.size());
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        EXPECT_EQ(positions.value()[i].symbol, c.symbols[i]);
        EXPECT_EQ(positions.value()[i].quantity, c.quantities[i]);
        EXPECT_DOUBLE_EQ(positions.value()[i].avg_price, c.avg_prices[i]) << c.symbols[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    RecordedReplies, TradierPositionsFixture,
    ::testing::Values(
        // A short's average price is positive like a long's; no shares, no price.
        PositionsCase{"positions_multi.json", true, {"AAPL", "TSLA", "ZERO"}, {1, -5, 0}, {207.01, 100, 0}},
        PositionsCase{"positions_single.json", true, {"SPY"}, {10}, {152.05}},
        PositionsCase{"positions_null.json", true, {}, {}, {}},
        // One malformed element refuses the whole reply rather than hiding a position.
        PositionsCase{"positions_bad_element.json", false, {}, {}, {}}));

// An explicit null means an account without positions. A missing member, an empty object or a
// record lacking its symbol or quantity is an error, since an empty list would read as holding
// nothing.
TEST(TradierPositions, UnreadableRepliesAreErrorsNotEmptyLists) {
    for (const char* body : {"", "<html>", "[]", "{}", R"({"positions":5})", R"({"positions":"maintenance"})",
                             R"({"positions":{}})", R"({"positions":{"position":"x"}})",
                             R"({"positions":{"position":[7]}})", R"({"positions":{"position":{"symbol":"A"}}})",
                             R"({"positions":{"position":{"quantity":3}}})"}) {
        Result<std::vector<Position>> positions = parse_tradier_positions(body);
        EXPECT_FALSE(positions.ok()) << body;
        EXPECT_FALSE(positions.error().empty()) << body;
    }
    EXPECT_TRUE(parse_tradier_positions(R"({"positions":null})").ok());
}

// A figure no account can hold, or a list the desk cannot map to one row per
// ticker, refuses the whole reply: clamped or rounded, it became a row, a
// stop and a sale for shares the account never held.
TEST(TradierPositions, FiguresNoAccountCanHoldRefuseTheReply) {
    // Puts a valid AAPL position ahead of the tested one, so a refusal shows that the whole reply
    // is dropped. The same first entry makes the AAPL and aapl cases duplicates, as tickers are
    // compared without regard to case.
    const auto position = [](const std::string& fields) {
        return R"({"positions":{"position":[{"symbol":"AAPL","quantity":10,"cost_basis":1000},)" + fields + "]}}";
    };
    const std::vector<std::string> refused = {
        position(R"({"symbol":"SPY","quantity":1e18,"cost_basis":466})"),
        position(R"({"symbol":"SPY","quantity":"1e308","cost_basis":466})"),
        position(R"({"symbol":"SPY","quantity":-1e30,"cost_basis":-1})"),
        position(R"({"symbol":"SPY","quantity":0.5,"cost_basis":50})"),
        position(R"({"symbol":"SPY","quantity":-2.5,"cost_basis":-250})"),
        position(R"({"symbol":"SPY","quantity":10,"cost_basis":1e300})"),
        position(R"({"symbol":"AAPL","quantity":15,"cost_basis":1500})"),
        position(R"({"symbol":"aapl","quantity":15,"cost_basis":1500})"),
        position(R"({"symbol":"../../x","quantity":3,"cost_basis":300})"),
        position(R"({"symbol":"SPY\nforged","quantity":3,"cost_basis":300})"),
    };
    for (const std::string& body : refused) {
        const Result<std::vector<Position>> read = parse_tradier_positions(body);
        EXPECT_FALSE(read.ok()) << body;
        if (!read.ok()) {
            // The JSON escape puts a real line break into the symbol of the last case. The error
            // text must not carry it through, or one message would appear as two lines.
            EXPECT_EQ(read.error().find('\n'), std::string::npos) << read.error();
        }
    }
    // The bound lies far above any real account; an option position is still
    // left out, not refused.
    const Result<std::vector<Position>> real = parse_tradier_positions(
        position(R"({"symbol":"BRK.B","quantity":250000000,"cost_basis":1e11},)"
                 R"({"symbol":"AAPL240621C00190000","quantity":0.5,"cost_basis":1})"));
    ASSERT_TRUE(real.ok()) << real.error();
    // AAPL and BRK.B remain. A quantity of 0.5 is refused for a stock, so the option contract has
    // to be sorted out before that rule applies. BRK.B's price is 1e11 / 250,000,000 = 400.
    ASSERT_EQ(real->size(), 2U);
    EXPECT_EQ(real.value()[1].quantity, 250000000);
    EXPECT_DOUBLE_EQ(real.value()[1].avg_price, 400);
}

// ---- orders ------------------------------------------------------------------

TEST(TradierOrders, OneCancelsOtherLegsFollowTheirParent) {
    // The parent 229064 is kept as an order of its own and its legs 229065 and 229066 come
    // straight after it, so the group fills three of the four entries.
    Result<std::vector<BrokerOrder>> orders = parse_tradier_orders(tradier_fixture("orders_oco.json"));
    ASSERT_TRUE(orders.ok()) << orders.error();
    ASSERT_EQ(orders->size(), 4u);
    const std::vector<BrokerOrder>& list = orders.value();
    EXPECT_EQ(list[0].id, "229063");
    EXPECT_EQ(list[0].tag, "kv-entry-1");
    EXPECT_EQ(list[0].status, "filled");
    EXPECT_DOUBLE_EQ(list[0].avg_fill_price, 409.98);
    EXPECT_DOUBLE_EQ(list[0].exec_quantity, 10);
    EXPECT_DOUBLE_EQ(list[0].price, 410);
    EXPECT_EQ(list[1].id, "229064");
    EXPECT_EQ(list[1].tag, "kv-exit-1");
    EXPECT_EQ(list[1].duration, "gtc");
    EXPECT_EQ(list[2].id, "229065");
    EXPECT_EQ(list[2].type, "limit");
    EXPECT_DOUBLE_EQ(list[2].price, 420);
    EXPECT_DOUBLE_EQ(list[2].remaining_quantity, 10);
    EXPECT_EQ(list[3].id, "229066");
    EXPECT_EQ(list[3].type, "stop");
    EXPECT_EQ(list[3].quantity, 10);
    EXPECT_DOUBLE_EQ(list[3].stop_price, 400.5);
}

TEST(TradierOrders, TheSideIsReadAsWrittenAndAnyOtherIsNone) {
    // A side matches letter for letter, with no trimming or change of case. The option side
    // buy_to_open is not among those read, so it leaves the optional empty just as a missing side
    // does.
    EXPECT_EQ(parse_tradier_order(nlohmann::json{{"id", 1}, {"side", "buy_to_cover"}}).side, OrderSide::buy_to_cover);
    for (const char* other : {"BUY", "buy ", "", "buy_to_open"}) {
        EXPECT_FALSE(parse_tradier_order(nlohmann::json{{"id", 1}, {"side", other}}).side.has_value()) << other;
    }
    EXPECT_FALSE(parse_tradier_order(nlohmann::json{{"id", 1}}).side.has_value());
}

TEST(TradierOrders, SingleOrderWithFractionalIdAndFallbackPrices) {
    Result<std::vector<BrokerOrder>> orders = parse_tradier_orders(tradier_fixture("orders_single.json"));
    ASSERT_TRUE(orders.ok()) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    const BrokerOrder& order = orders->front();
    // The fractional id is cut to its whole part. The order's quantity is a whole number, while
    // remaining_quantity keeps its fraction, here 2.5.
    EXPECT_EQ(order.id, "229070");
    EXPECT_EQ(order.side, OrderSide::sell_short);
    EXPECT_EQ(order.quantity, 3);
    EXPECT_DOUBLE_EQ(order.stop_price, 190.5);
    EXPECT_DOUBLE_EQ(order.price, 190.1);
    EXPECT_DOUBLE_EQ(order.remaining_quantity, 2.5);
}

// The string "null" and a JSON null both mean no orders; another string, such as "busy" in the
// next test, is an error.
TEST(TradierOrders, NoOrdersIsAnEmptyList) {
    for (const char* body : {R"({"orders":"null"})", R"({"orders":null})"}) {
        Result<std::vector<BrokerOrder>> orders = parse_tradier_orders(body);
        ASSERT_TRUE(orders.ok()) << body;
        EXPECT_TRUE(orders->empty());
    }
    EXPECT_TRUE(parse_tradier_orders(tradier_fixture("orders_null.json")).ok());
}

// One bad element, the 5 after a good order, refuses the whole list, and so does an order without
// an id.
TEST(TradierOrders, UnreadableRepliesAreErrors) {
    for (const char* body : {"", "not json", "[]", "{}", R"({"orders":3})", R"({"orders":{"order":"x"}})",
                             R"({"orders":{}})", R"({"orders":{"order":[{"status":"open"}]}})",
                             R"({"orders":{"order":[{"id":1},5]}})", R"({"orders":"busy"})"}) {
        EXPECT_FALSE(parse_tradier_orders(body).ok()) << body;
    }
}

// left_out counts a multi-leg order once, however many legs it has.
TEST(TradierOrders, OptionAndMultiLegOrdersAreLeftOutWithTheirLegs) {
    std::size_t left_out = 0;
    Result<std::vector<BrokerOrder>> orders = parse_tradier_orders(tradier_fixture("orders_multileg.json"), &left_out);
    ASSERT_TRUE(orders.ok()) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ(orders->front().id, "228749");
    EXPECT_EQ(orders->front().tag, "kv-entry-9");
    EXPECT_EQ(left_out, 2u);  // the multi-leg order with its legs, and the single option order

    // An option leg of an equity parent goes alone; so does an order known
    // only by its side or option symbol.
    const std::string mixed =
        R"({"orders":{"order":[{"id":1,"class":"oto","symbol":"SPY","side":"buy","leg":[)"
        R"({"id":2,"class":"equity","symbol":"SPY","side":"sell","status":"open"},)"
        R"({"id":3,"class":"option","symbol":"SPY","side":"sell_to_close","status":"open"}]},)"
        R"({"id":4,"symbol":"SPY","side":"sell_to_open","status":"open"},)"
        R"({"id":5,"symbol":"SPY","side":"buy","status":"open","option_symbol":"SPY240719P00270000"}]}})";
    // Reset so that the next count belongs to this reply alone. Order 3 goes by its class, 4 by
    // its side and 5 by its option_symbol, while parent 1 and leg 2 stay.
    left_out = 0;
    Result<std::vector<BrokerOrder>> read = parse_tradier_orders(mixed, &left_out);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read.value()[0].id, "1");
    EXPECT_EQ(read.value()[1].id, "2");
    EXPECT_EQ(left_out, 3u);
}

// The call succeeds with a blank order, so a caller must look at the id or at left_out before
// using the result.
TEST(TradierOrders, AnOptionOrderReplyIsNoOrder) {
    std::size_t left_out = 0;
    const Result<BrokerOrder> read = parse_tradier_order_reply(
        R"({"order":{"id":229070,"class":"option","side":"buy_to_open","status":"open","symbol":"SPY"}})", &left_out);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->id.empty());
    EXPECT_EQ(left_out, 1u);
}

TEST(TradierPositions, OptionPositionsAreLeftOut) {
    std::size_t left_out = 0;
    Result<std::vector<Position>> positions =
        parse_tradier_positions(tradier_fixture("positions_with_option.json"), &left_out);
    ASSERT_TRUE(positions.ok()) << positions.error();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->front().symbol, "AAPL");
    EXPECT_EQ(left_out, 1u);
}

// A contract reads as a root of letters, a yymmdd date, C or P, and the strike times 1000 in eight
// digits: SPY240719C00274000 is a call at 274 expiring on 2024-07-19. The last four refusals each
// break one part: no root, the letter X, a letter in the date, and a root that is too long.
TEST(TradierOptionSymbol, TellsContractsFromStocks) {
    for (const char* contract : {"SPY240719C00274000", "A240719P00005000", "GOOGL240719C01000500"}) {
        EXPECT_TRUE(is_tradier_option_symbol(contract)) << contract;
    }
    for (const char* stock : {"AAPL", "BRK.B", "", "240719C00274000", "SPY240719X00274000", "SPY24071AC00274000",
                              "TOOLONGROOT240719C00274000"}) {
        EXPECT_FALSE(is_tradier_option_symbol(stock)) << stock;
    }
}

// An empty optional says that no errors were read, which unparsable text gives as well, so it does
// not prove that an order went through. An errors member without usable text still counts as a
// refusal, under a fixed phrase. Several reasons are joined with "; ", and the number 7 among them
// is skipped.
TEST(TradierOrderErrors, ReadsEveryShapeOfTheErrorsMember) {
    struct Case {
        std::string body;
        std::optional<std::string> reasons;
    };
    const Case cases[] = {
        {tradier_fixture("order_refused.json"),
         "Backoffice rejected override of the order.; Order is not in a modifiable state."},
        {R"({"errors":{"error":"Invalid Parameter: duration"}})", "Invalid Parameter: duration"},
        {R"({"errors":"Account is closed"})", "Account is closed"},
        {R"({"errors":["a",7,"b"]})", "a; b"},
        {R"({"errors":{"error":[]}})", "no reason given"},
        {R"({"errors":{}})", "no reason given"},
        {R"({"errors":{"error":{"deep":"x"}}})", "no reason given"},
        {R"({"errors":null})", std::nullopt},
        {R"({"order":{"id":257459,"status":"ok"}})", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tradier_order_errors(c.body), c.reasons) << c.body;
}

// Objects with an id, a status or a type are collected here; the one holding only a note is walked
// through but not collected, and the 7 is passed over. Depth first puts order 3 ahead of the
// sibling of its parent 2.
TEST(TradierOrderLegs, WalksOrderOrdersLegAndLegsDepthFirst) {
    nlohmann::json node = json_parse(
        R"([{"id":1,"leg":[{"id":2,"legs":{"id":3}},{"status":"open"}]},{"note":"x","orders":{"type":"stop"}},7])");
    // The pointers lead into node, so node must stay alive and unchanged while they are used.
    std::vector<const nlohmann::json*> found;
    ASSERT_TRUE(flatten_tradier_order_legs(node, found));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(tradier_id_text(*found[0]), "1");
    EXPECT_EQ(tradier_id_text(*found[1]), "2");
    EXPECT_EQ(tradier_id_text(*found[2]), "3");
    EXPECT_EQ(found[3]->at("status"), "open");
    EXPECT_EQ(found[4]->at("type"), "stop");
}

// A number loses its fraction, so 12.9 gives 12, and 1e300 stops at the largest signed 64-bit
// value instead of overflowing. Null, booleans, arrays and a root that is not an object give an
// empty text.
TEST(TradierIdText, EveryKindOfId) {
    struct Case {
        const char* order;
        const char* id;
    };
    const Case cases[] = {
        {R"({"id":"abc-1"})", "abc-1"}, {R"({"id":123})", "123"},       {R"({"id":-7})", "-7"},
        {R"({"id":12.9})", "12"},       {R"({"id":null})", ""},         {R"({"id":true})", ""},
        {R"({"id":[1]})", ""},          {R"({})", ""},                  {R"("x")", ""},
        {R"({"id":1e300})", "9223372036854775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(tradier_id_text(json_parse(c.order)), c.id) << c.order;
}

// ---- order replies -----------------------------------------------------------

TEST(TradierOrderReply, ReadsTheOrderMemberOrAStatusRoot) {
    BrokerOrder detail = parse_tradier_order_reply(tradier_fixture("order_reply_detail.json")).value();
    EXPECT_EQ(detail.id, "257460");
    EXPECT_EQ(detail.status, "partially_filled");
    EXPECT_EQ(detail.tag, "kv-entry-7");
    EXPECT_DOUBLE_EQ(detail.exec_quantity, 2);
    EXPECT_DOUBLE_EQ(detail.last_fill_price, 187.49);

    // Without an order member, a root object with a status is read as the order itself. The price
    // arrives as a string and is converted.
    BrokerOrder bare = parse_tradier_order_reply(R"({"status":"filled","avg_fill_price":"5.5"})").value();
    EXPECT_EQ(bare.id, "");
    EXPECT_EQ(bare.status, "filled");
    EXPECT_DOUBLE_EQ(bare.avg_fill_price, 5.5);

    // These bodies succeed with an empty order, even the refusal at the end; its reason has to be
    // read through tradier_order_errors.
    for (const char* body : {"", "x", R"({"order":"null"})", R"([{"status":"open"}])", R"({"errors":{"error":"x"}})"}) {
        const Result<BrokerOrder> empty = parse_tradier_order_reply(body);
        ASSERT_TRUE(empty.ok()) << body;
        EXPECT_TRUE(empty->id.empty() && empty->status.empty()) << body;
    }
}

TEST(TradierOrderReplyId, FromTheOrderMemberElseTheRoot) {
    EXPECT_EQ(tradier_order_reply_id(tradier_fixture("order_reply_placed.json")), "257459");
    EXPECT_EQ(tradier_order_reply_id(R"({"id":42})"), "42");
    // An empty id covers a refusal, an order with a status alone and a body that is not JSON, so
    // it does not tell which of them happened.
    for (const char* body : {"", "oops", R"({"order":{"status":"ok"}})", R"({"errors":{"error":["bad"]}})"}) {
        EXPECT_EQ(tradier_order_reply_id(body), "") << body;
    }
}

// ---- balances ----------------------------------------------------------------

TEST(TradierBalances, MarginAccount) {
    Result<AccountBalances> balances = parse_tradier_balances(tradier_fixture("balances_margin.json"));
    ASSERT_TRUE(balances.ok()) << balances.error();
    EXPECT_DOUBLE_EQ(balances->equity, 17798.36);
    EXPECT_DOUBLE_EQ(balances->cash, 6363.86);
    EXPECT_DOUBLE_EQ(balances->buying_power, 12727.72);  // from "margin", never the cash
    // The flag stays false for this margin account, so cash_available must not be taken for a
    // balance of zero.
    EXPECT_FALSE(balances->cash_available_known);
    EXPECT_TRUE(balances->margin_call_known);
    EXPECT_DOUBLE_EQ(balances->margin_call, 40);
}

TEST(TradierBalances, CashAccount) {
    Result<AccountBalances> balances = parse_tradier_balances(tradier_fixture("balances_cash.json"));
    ASSERT_TRUE(balances.ok()) << balances.error();
    EXPECT_DOUBLE_EQ(balances->equity, 5210.40);
    EXPECT_DOUBLE_EQ(balances->cash, 4210.40);
    EXPECT_DOUBLE_EQ(balances->buying_power, 4343.38);  // a cash account buys with its cash available
    EXPECT_TRUE(balances->cash_available_known);
    EXPECT_DOUBLE_EQ(balances->cash_available, 4343.38);
    EXPECT_DOUBLE_EQ(balances->unsettled_funds, 1310);
    EXPECT_DOUBLE_EQ(balances->pending_cash, 250);
    EXPECT_FALSE(balances->margin_call_known);

    Result<AccountBalances> unknown = parse_tradier_balances(tradier_fixture("balances_cash_unknown.json"));
    ASSERT_TRUE(unknown.ok());
    EXPECT_FALSE(unknown->cash_available_known);
}

// The account type picks the member: for a margin account the 999 under pdt is ignored in favour
// of the 20 under margin. Without a type, the member that is present is used. When the chosen
// member has no figures, buying power falls back to the total cash of 7 and no margin call is
// known.
TEST(TradierBalances, BuyingPowerComesFromTheMemberOfTheAccountType) {
    struct Case {
        const char* name;
        std::string body;
        double buying_power;
        double margin_call;
        bool margin_call_known;
    };
    const Case cases[] = {
        // A pattern-day account with a loan: total cash is negative.
        {"pdt", tradier_fixture("balances_pdt.json"), 50911.44, 0, true},
        {"margin", tradier_fixture("balances_margin.json"), 12727.72, 40, true},
        {"cash", tradier_fixture("balances_cash.json"), 4343.38, 0, false},
        {"margin type reads only margin",
         R"({"balances":{"account_type":"margin","total_equity":10,"total_cash":10,)"
         R"("pdt":{"stock_buying_power":999},"margin":{"stock_buying_power":20,"fed_call":5}}})",
         20, 5, true},
        {"no type reads the member it has",
         R"({"balances":{"total_equity":10,"total_cash":10,"pdt":{"stock_buying_power":30}}})", 30, 0, false},
        {"type member without figures falls back to cash",
         R"({"balances":{"account_type":"margin","total_equity":10,"total_cash":7,"margin":"null"}})", 7, 0, false},
    };
    for (const auto& c : cases) {
        Result<AccountBalances> balances = parse_tradier_balances(c.body);
        ASSERT_TRUE(balances.ok()) << c.name << ": " << balances.error();
        EXPECT_DOUBLE_EQ(balances->buying_power, c.buying_power) << c.name;
        EXPECT_DOUBLE_EQ(balances->margin_call, c.margin_call) << c.name;
        EXPECT_EQ(balances->margin_call_known, c.margin_call_known) << c.name;
    }
    // Cash can be negative under a loan and must keep its sign instead of being clamped to zero.
    Result<AccountBalances> pdt = parse_tradier_balances(tradier_fixture("balances_pdt.json"));
    ASSERT_TRUE(pdt.ok());
    EXPECT_DOUBLE_EQ(pdt->cash, -1500.25);
}

// An equity that is absent or not a number refuses the reply, because zero would look like a real
// balance.
TEST(TradierBalances, UnreadableRepliesAreErrorsNotZeroEquity) {
    for (const char* body : {"", "<html>", "[]", "5", "{}", R"({"balances":null})", R"({"balances":"null"})",
                             R"({"balances":{"account_type":"cash"}})", R"({"balances":{"total_equity":"n/a"}})"}) {
        Result<AccountBalances> balances = parse_tradier_balances(body);
        EXPECT_FALSE(balances.ok()) << body;
        EXPECT_FALSE(balances.error().empty()) << body;
    }
    // Figures may also sit at the root without a balances member; here the equity is named equity
    // and written as a string.
    Result<AccountBalances> root_level = parse_tradier_balances(R"({"equity":"100","cash":50})");
    ASSERT_TRUE(root_level.ok());
    EXPECT_DOUBLE_EQ(root_level->equity, 100);
}

// Calls are summed, but negative ones add nothing: -10 and 40 give 40, while 25 and 5 give 30. One
// numeric figure is enough to set reported, so a call of 0 is reported with amount 0, whereas two
// nulls are not.
TEST(TradierMarginCalls, CountsOnlyPositiveCallsButReportsAnyPresentOne) {
    struct Case {
        const char* margin;
        double amount;
        bool reported;
    };
    const Case cases[] = {
        {R"({"fed_call":-10,"maintenance_call":40})", 40, true},
        {R"({"fed_call":0})", 0, true},
        {R"({"fed_call":null,"maintenance_call":null})", 0, false},
        {R"({"fed_call":"25","maintenance_call":"5"})", 30, true},
        {R"("null")", 0, false},
    };
    for (const auto& c : cases) {
        TradierMarginCalls calls = parse_tradier_margin_calls(json_parse(c.margin));
        EXPECT_DOUBLE_EQ(calls.amount, c.amount) << c.margin;
        EXPECT_EQ(calls.reported, c.reported) << c.margin;
    }
}

// ---- account ids -------------------------------------------------------------

TEST(TradierAccountId, ProfileAndAccountsReplies) {
    EXPECT_EQ(tradier_profile_account_id(
                  R"({"profile":{"account":[{"account_number":"VA1","account_id":"X"},{"account_number":"VA2"}]}})"),
              "VA1");
    EXPECT_EQ(tradier_profile_account_id(R"({"profile":{"account":{"account_id":"ID7"}}})"), "ID7");
    EXPECT_EQ(tradier_accounts_account_id(R"({"accounts":{"account":{"account_number":6012345}}})"), "6012345");
    // Both readers get each body, so a reply shaped for one of them must also come out empty from
    // the other.
    for (const char* body : {"", "x", R"({"profile":{"account":[]}})", R"({"profile":"null"})", R"({"accounts":{}})"}) {
        EXPECT_EQ(tradier_profile_account_id(body), "") << body;
        EXPECT_EQ(tradier_accounts_account_id(body), "") << body;
    }
}

}  // namespace
}  // namespace kestrune
