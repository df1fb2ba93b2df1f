#include "market/market_records.h"

#include <gtest/gtest.h>

#include <string>

#include "market/broker_interfaces.h"

namespace kestrune {
namespace {

struct PriceCase {
    double bid, ask, last, expected;
};

TEST(ReferencePrice, PrefersMidThenLastThenEitherSide) {
    const PriceCase cases[] = {
        {10, 10.2, 50, 10.1},  // both sides quoted: the mid, whatever the last
        {10, 0, 0, 10},        // bid only
        {0, 0, 0, 0},          // empty quote
        {0, 12, 11, 11},       // one side missing: last wins over the ask
        {9, 0, 11, 11},        // one side missing: last wins over the bid
        {0, 12, 0, 12},        // ask only
        {-1, -2, 0, 0},        // nothing positive: no price
        {200, 100, 0, 0},      // a crossed book alone: no price, not its mid
        {200, 100, 99, 99},    // a crossed book: the last trade stands on its own
        {100, 100, 0, 100},    // a locked book is still a price
    };
    for (const auto& c : cases) {
        Quote q;
        q.bid = c.bid;
        q.ask = c.ask;
        q.last = c.last;
        EXPECT_DOUBLE_EQ(reference_price(q), c.expected) << c.bid << "/" << c.ask << "/" << c.last;
    }
}

struct PrintCase {
    const char* source;
    double last_size;
    bool expected;
};

TEST(IsTradePrint, SourceDecidesOnlyWhenPresent) {
    const PrintCase cases[] = {
        {"", 100, true},         {"", 0, false},          {"quote", 100, false},
        {"summary", 100, false}, {"trade", 0, true},      {"tradex", 0, true},
        {"timesale", 0, true},   {"Trade", 100, false},   {"TRADE", 0, false},
    };
    for (const auto& c : cases) {
        Quote q;
        q.source = c.source;
        q.last_size = c.last_size;
        EXPECT_EQ(is_trade_print(q), c.expected) << '"' << c.source << "\" " << c.last_size;
    }
}

TEST(MarketRecords, DefaultsAreTheEmptyRecord) {
    const OrderRequest order;
    EXPECT_EQ(order.type, "limit");
    EXPECT_EQ(order.duration, "day");
    EXPECT_EQ(order.order_class, "equity");
    EXPECT_EQ(order.quantity, 0);
    EXPECT_EQ(order.limit_price, 0);
    EXPECT_EQ(order.stop_price, 0);
    EXPECT_EQ(MarketClock{}.state, "unknown");
    EXPECT_EQ(MarketClock{}.timestamp, 0);
    EXPECT_FALSE(AccountBalances{}.cash_available_known);
    EXPECT_FALSE(AccountBalances{}.margin_call_known);
}

class RecordingBroker final : public IBroker {
public:
    std::string name() const override { return "paper"; }
    Result<AccountBalances> account() override { return Result<AccountBalances>::success({}); }
    Result<std::string> place(const OrderRequest&) override {
        return Result<std::string>::failure("not here");
    }
    Status cancel(const std::string&) override { return Status::success(); }
    Result<std::string> modify_stop(const std::string& order_id, double) override {
        return Result<std::string>::success(order_id);
    }
    Result<std::string> modify_limit(const std::string& order_id, double, const std::string& duration) override {
        last_duration = duration;
        return Result<std::string>::success(order_id);
    }
    std::string last_duration = "unset";
};

TEST(BrokerInterface, CallsThroughThePointer) {
    RecordingBroker broker;
    IBroker& as_interface = broker;
    EXPECT_EQ(as_interface.name(), "paper");
    EXPECT_EQ(as_interface.place(OrderRequest{}).error(), "not here");
    EXPECT_EQ(as_interface.modify_limit("1", 2.0, "").value(), "1");
    EXPECT_EQ(broker.last_duration, "");
}

}  // namespace
}  // namespace kestrune
