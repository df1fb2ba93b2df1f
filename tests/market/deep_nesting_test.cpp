// Every reply and stream reader meets replies nested up to a million levels
// deep, bare and in the places its walkers descend into, and never crashes.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "market/alpaca/alpaca_market_replies.h"
#include "market/alpaca/alpaca_stream_events.h"
#include "market/alpaca/alpaca_trading_replies.h"
#include "market/tradier/tradier_clock_reply.h"
#include "market/tradier/tradier_replies.h"
#include "market/tradier/tradier_replies_account.h"
#include "market/tradier/tradier_stream_events.h"
#include "market/tradier/tradier_stream_frames.h"

namespace kestrune {
namespace {

// Around the parser's bound and far past it.
constexpr std::size_t kDepths[] = {1, 10, 100, 255, 256, 257, 10'000, 100'000, 1'000'000};

// `depth` arrays, `depth` objects under "leg", or `depth` of each under
// "legs", around `core`.
std::string nested_arrays(std::size_t depth, const std::string& core = "1") {
    // Depth 2 gives [[1]]. The brackets come from the string fill constructor, so a million levels
    // are built without recursion here.
    return std::string(depth, '[') + core + std::string(depth, ']');
}
std::string nested_under(const char* key, std::size_t depth) {
    std::string open;
    const std::string step = std::string("{\"id\":1,\"") + key + "\":";
    // With the key "leg" one step is 14 characters, so the deepest case opens with 14 million.
    // Reserving them first avoids repeated regrowth.
    open.reserve(step.size() * depth);
    for (std::size_t i = 0; i < depth; ++i) open += step;
    return open + "1" + std::string(depth, '}');
}

// Alpaca orders whose "legs" arrays hold orders with legs, `depth` times.
std::string alpaca_legs(std::size_t depth) {
    std::string open;
    // Each step opens an object and an array, so the text nests twice as fast as `depth`: depth 1
    // is {"id":"a","legs":[{"id":"b"}]}, three levels, and depth 128 is 257.
    for (std::size_t i = 0; i < depth; ++i) open += R"({"id":"a","legs":[)";
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) close += "]}";
    return open + R"({"id":"b"})" + close;
}

// The same shapes as documents, for depths past the parser's bound.
nlohmann::json built_arrays(std::size_t depth, nlohmann::json core) {
    for (std::size_t i = 0; i < depth; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        // Moving the core into its new parent keeps each wrap cheap. A copy would walk the whole
        // tree built so far, recursively, and could exhaust the stack before a reader ran.
        outer.push_back(std::move(core));
        core = std::move(outer);
    }
    return core;
}
// Builds from the innermost order outward, so no step has to descend into what is already there.
// Depth 1 matches alpaca_legs(1) once parsed.
nlohmann::json built_alpaca_legs(std::size_t depth) {
    nlohmann::json order = {{"id", "b"}};
    for (std::size_t i = 0; i < depth; ++i) {
        nlohmann::json parent = {{"id", "a"}, {"legs", nlohmann::json::array()}};
        parent["legs"].push_back(std::move(order));
        order = std::move(parent);
    }
    return order;
}

// Every reader, fed one text.
void read_everything(const std::string& text) {
    // Readers that take a document get only what json_parse makes of the text, so past its bound
    // they do not meet the full depth here. OrderListsDeeperThanLegsAreUnreadable hands them built
    // documents for that.
    const nlohmann::json value = json_parse(text);
    (void)parse_tradier_positions(text);
    (void)parse_tradier_orders(text);
    (void)parse_tradier_order_reply(text);
    (void)tradier_order_reply_id(text);
    (void)tradier_order_errors(text);
    (void)parse_tradier_balances(text);
    (void)tradier_profile_account_id(text);
    (void)tradier_accounts_account_id(text);
    (void)parse_tradier_quotes(text, 1);
    (void)parse_tradier_bars(value);
    (void)parse_tradier_securities(text);
    (void)parse_tradier_symbol_matches(text);
    (void)parse_tradier_expirations(text);
    (void)parse_tradier_option_chain(text, 100);
    (void)parse_tradier_clock(text);
    (void)parse_tradier_stream_session(text, "wss://default.invalid");
    // Results are discarded throughout: the check is that each call returns, since a stack
    // overflow would end the process rather than fail an expectation.
    Quote quote;
    TradierLineError error;
    (void)parse_tradier_stream_line(text, quote, error, 1);
    std::vector<BrokerOrder> orders;
    (void)parse_alpaca_orders(value, orders);
    (void)parse_alpaca_balances(value);
    (void)parse_alpaca_positions(value);
    (void)parse_alpaca_snapshot("AAPL", value, 1);
    (void)parse_alpaca_bars(text, "AAPL");
    (void)alpaca_next_page_token(text);
    (void)parse_alpaca_clock(text);
    (void)parse_alpaca_stream_message(text, 1);
    (void)read_alpaca_auth_reply(text);
}

TEST(DeepNesting, EveryReaderSurvivesEveryDepth) {
    for (std::size_t depth : kDepths) {
        SCOPED_TRACE(depth);
        read_everything(nested_arrays(depth));
    }
}

// The places the readers walk into, each nested deep.
TEST(DeepNesting, EveryReaderSurvivesDepthWhereItLooks) {
    for (std::size_t depth : kDepths) {
        SCOPED_TRACE(depth);
        read_everything(nested_under("leg", depth));
        // The wrapper adds three levels of its own, so depth 255 reaches the parser as 258.
        read_everything(R"({"orders":{"order":[)" + nested_under("leg", depth) + "]}}");
        // Here the leg is arrays within arrays with an order at the center, where the line before
        // chains objects.
        read_everything(R"({"orders":{"order":[{"id":1,"leg":)" + nested_arrays(depth, "{\"id\":2}") + "}]}}");
        read_everything(alpaca_legs(depth));
        read_everything(R"({"type":"quote","symbol":"AAPL","error":)" + nested_arrays(depth) + "}");
        read_everything(R"({"errors":{"error":)" + nested_arrays(depth) + "}}");
        // The depth sits in a quote's price member, where a number belongs.
        read_everything(R"([{"T":"q","S":"AAPL","bp":)" + nested_arrays(depth) + "}]");
    }
}

TEST(DeepNesting, OrderListsDeeperThanLegsAreUnreadable) {
    // One level of legs must stay readable, or the refusals below would prove nothing about depth.
    const std::string shallow = R"({"orders":{"order":[{"id":1,"leg":[{"id":2}]}]}})";
    ASSERT_TRUE(parse_tradier_orders(shallow).ok());
    std::vector<BrokerOrder> legs;
    ASSERT_TRUE(parse_alpaca_orders(json_parse(alpaca_legs(1)), legs));
    // The parent and its leg land side by side in one flat list.
    EXPECT_EQ(legs.size(), 2u);
    // Depth 10 is far below the parser's bound, so that refusal has to come from the order reader
    // itself.
    for (std::size_t depth : {10u, 10'000u}) {
        EXPECT_FALSE(parse_tradier_orders(R"({"orders":{"order":[)" + nested_under("leg", depth) + "]}}").ok());
        // Built in memory, so the walker meets depths the parser would refuse.
        std::vector<BrokerOrder> orders;
        EXPECT_FALSE(parse_alpaca_orders(built_alpaca_legs(depth), orders));
        // A valid order at the center does not help: the arrays around it are not orders.
        EXPECT_FALSE(parse_alpaca_orders(built_arrays(depth, {{"id", "a"}}), orders));
    }
}

TEST(DeepNesting, AStreamErrorOfAnyShapeIsReadWithoutWalkingIt) {
    Quote quote;
    TradierLineError error;
    // 200 arrays inside one object stay under the parser's bound, so the line parses and the
    // outcome comes from the error member.
    EXPECT_FALSE(parse_tradier_stream_line(R"({"error":)" + nested_arrays(200) + "}", quote, error, 1));
    EXPECT_EQ(error.fault, TradierLineFault::error_event);
    // The text is a fixed phrase, so nothing of the nested value is carried into it.
    EXPECT_EQ(error.text, "stream error event");
}

}  // namespace
}  // namespace kestrune
