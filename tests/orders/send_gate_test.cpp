#include "orders/send_gate.h"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct GateCase {
    const char* name;
    SendGateInput input;
    bool working;
    std::string pending_order_id;
    std::string pending_status;
    SendSkip skip;
    const char* message;
};

TEST(SendGate, DecidesInOrder) {
    const auto armed = [](std::string why, bool live, bool route) {
        SendGateInput input;
        input.armed = true;
        input.desk_lock_why = std::move(why);
        input.live_trading = live;
        input.live_route = route;
        return input;
    };
    const GateCase cases[] = {
        {"disarmed", SendGateInput{}, false, "", "", SendSkip::not_armed, "Start trading first"},
        {"desk lock", armed("desk lock check failed", true, true), false, "", "", SendSkip::desk_lock,
         "Desk lock: desk lock check failed"},
        {"working", armed("", true, true), true, "", "", SendSkip::in_flight, "An order is already working on AAPL"},
        {"order id", armed("", false, false), false, "P1", "open", SendSkip::in_flight,
         "An order is already working on AAPL"},
        {"unanswered live place", armed("", true, true), true, "", "unknown", SendSkip::none, ""},
        {"unanswered on paper", armed("", false, false), true, "", "unknown", SendSkip::in_flight,
         "An order is already working on AAPL"},
        {"live flag, paper route", armed("", true, false), false, "", "", SendSkip::live_not_connected,
         "Live broker not connected \u2014 order not sent"},
        {"paper", armed("", false, false), false, "", "", SendSkip::none, ""},
    };
    for (const GateCase& c : cases) {
        SymbolState row;
        row.symbol = "AAPL";
        row.working = c.working;
        row.pending_order_id = c.pending_order_id;
        row.pending_status = c.pending_status;
        OrderRequest request;
        request.symbol = "AAPL";
        request.quantity = 10;
        const SendGateVerdict verdict = check_send_gate(c.input, row, request);
        EXPECT_EQ(verdict.skip, c.skip) << c.name;
        EXPECT_EQ(verdict.message, c.message) << c.name;
    }
}

// A bot's live limit exit of either side waits while the exit protection
// window runs; a market exit, the trader's own order, an entry, the paper
// route and a row without a window pass.
TEST(SendGate, TheExitProtectionWindowHoldsOnlyTheBotsLiveNonMarketExits) {
    struct Case {
        const char* name;
        bool live;
        bool manual;
        OrderSide side;
        const char* type;
        std::int64_t window_since_ms;
        SendSkip skip;
    };
    const Case cases[] = {
        {"bot limit sell", true, false, OrderSide::sell, "limit", 1'000, SendSkip::protection_window},
        {"bot limit cover", true, false, OrderSide::buy_to_cover, "limit", 1'000, SendSkip::protection_window},
        {"bot stop sell", true, false, OrderSide::sell, "stop", 1'000, SendSkip::protection_window},
        {"bot market sell", true, false, OrderSide::sell, "market", 1'000, SendSkip::none},
        {"trader's limit sell", true, true, OrderSide::sell, "limit", 1'000, SendSkip::none},
        {"entry buy", true, false, OrderSide::buy, "limit", 1'000, SendSkip::none},
        {"entry short", true, false, OrderSide::sell_short, "limit", 1'000, SendSkip::none},
        {"paper limit sell", false, false, OrderSide::sell, "limit", 1'000, SendSkip::none},
        {"no window", true, false, OrderSide::sell, "limit", 0, SendSkip::none},
    };
    for (const Case& c : cases) {
        SendGateInput input;
        input.armed = true;
        input.live_trading = c.live;
        input.live_route = c.live;
        input.manual = c.manual;
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 100);
        row.exit_protect_since_ms = c.window_since_ms;
        OrderRequest request;
        request.symbol = "AAPL";
        request.side = c.side;
        request.quantity = 10;
        request.type = c.type;
        const SendGateVerdict verdict = check_send_gate(input, row, request);
        EXPECT_EQ(verdict.skip, c.skip) << c.name;
        EXPECT_EQ(verdict.message, c.skip == SendSkip::none ? "" : "Exit protection window running") << c.name;
    }
}

}  // namespace
}  // namespace kestrune
