/*
 * Exercises the Alpaca and Tradier order adapters against fake brokers, from the call on the
 * adapter down to the request the fake records. Placing an order writes one order_log_line to the
 * shared log, whether or not the order is accepted, and hands back what the client answered. The
 * channel depends on the client: ALPACA PAPER or ALPACA LIVE for the desk, LIVE for Tradier.
 * Because the log outlives a single order, the tests read the newest entry on a channel and tell
 * orders apart by their notes.
 */
#include "market/broker_adapters.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;

// Builds a buy of 10 AAPL; callers overwrite the fields that differ. A price of 0 stands for "not
// given" in the cases below.
OrderRequest order(std::string type, double limit, double stop, std::string note = "entry") {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = OrderSide::buy;
    request.quantity = 10;
    request.type = std::move(type);
    request.limit_price = limit;
    request.stop_price = stop;
    request.note = std::move(note);
    return request;
}

TEST(OrderLogLine, ShowsTheStopInPlaceOfTheLimit) {
    struct Case {
        OrderRequest request;
        const char* line;
    };
    // Carries both prices: the expected line shows the stop of 180, while the limit of 200 and the
    // order class do not appear in it.
    OrderRequest oco = order("limit", 200, 180, "exit");
    oco.order_class = "oco";
    oco.side = OrderSide::sell;
    // A non-zero stop prints as stop=, otherwise the limit prints after @, even when it is 0 as
    // for the market order. An empty type reads as limit, and an empty note still leaves the
    // separator and its trailing space.
    const Case cases[] = {
        {order("limit", 187.5, 0), "buy 10 AAPL limit @ 187.500000 | entry"},
        {order("stop", 0, 95, ""), "buy 10 AAPL stop stop=95.000000 | "},
        {order("", 12.25, 0), "buy 10 AAPL limit @ 12.250000 | entry"},
        {oco, "sell 10 AAPL limit stop=180.000000 | exit"},
        {order("market", 0, 0), "buy 10 AAPL market @ 0.000000 | entry"},
    };
    for (const Case& c : cases) EXPECT_EQ(order_log_line(c.request), c.line);
}

// The last entry on `channel`, or an empty entry.
LogEntry last_on(const std::string& channel) {
    // A later match overwrites an earlier one, so the whole snapshot is walked.
    LogEntry found;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == channel) found = entry;
    }
    return found;
}

TEST(AlpacaBroker, LogsOnTheChannelOfTheAccountKindAtTheTimeOfTheOrder) {
    FakeAlpaca fake;
    testing::FakeClock clock;
    AlpacaDesk desk(fake.endpoints(), clock, clock);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    std::unique_ptr<IBroker> broker = make_alpaca_broker(&desk);
    EXPECT_EQ(broker->name(), "alpaca");

    ASSERT_TRUE(broker->place(order("limit", 187.5, 0, "paper entry")).ok());
    EXPECT_EQ(last_on("ALPACA PAPER").text, "buy 10 AAPL limit @ 187.500000 | paper entry");

    // The adapter was made while the desk was on paper; switching the desk must move the next
    // order to the live channel without a new adapter.
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, false, false);
    ASSERT_TRUE(broker->place(order("limit", 187.5, 0, "live entry")).ok());
    EXPECT_EQ(last_on("ALPACA LIVE").text, "buy 10 AAPL limit @ 187.500000 | live entry");
    EXPECT_EQ(last_on("ALPACA LIVE").level, kLogInfo);
    // Checked before account() is called, since that request could otherwise be the last one
    // recorded.
    EXPECT_EQ(fake.live().requests().back().path, "/v2/orders");
    EXPECT_DOUBLE_EQ(broker->account().value().equity, 103820.56);
}

TEST(AlpacaBroker, RefusedOrderIsLoggedFirstAndKeepsTheClientText) {
    FakeAlpaca fake;
    AlpacaDesk desk(fake.endpoints());
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    AlpacaBroker broker(&desk);
    // A stop order with a stop of 0 is refused, yet its log line exists, so logging does not wait
    // for the client's verdict.
    EXPECT_EQ(broker.place(order("stop", 0, 0, "refused")).error(), "Invalid stop order");
    EXPECT_EQ(last_on("ALPACA PAPER").text, "buy 10 AAPL stop @ 0.000000 | refused");
    EXPECT_EQ(broker.cancel("").message(), "Empty order id");
    EXPECT_EQ(broker.modify_stop("x", 0).error(), "Invalid stop modify");
    EXPECT_EQ(broker.modify_limit("", 1, "").error(), "Invalid limit modify");
}

TEST(AlpacaBroker, EmptyDurationModifiesAsGoodTillCancelled) {
    FakeAlpaca fake;
    AlpacaDesk desk(fake.endpoints());
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    std::unique_ptr<IBroker> broker = make_alpaca_broker(&desk);
    const Result<std::string> id = broker->place(order("limit", 10, 0));
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(broker->modify_limit(id.value(), 11, "").ok());
    const std::vector<testing::RecordedRequest> sent = fake.paper().requests();
    // Searches from the back, so the change found is the latest PATCH and not the POST that placed
    // the order.
    const auto change = std::find_if(sent.rbegin(), sent.rend(),
                                     [](const testing::RecordedRequest& request) { return request.method == "PATCH"; });
    ASSERT_NE(change, sent.rend());
    EXPECT_NE(change->body.find(R"("time_in_force":"gtc")"), std::string::npos);
    broker.reset();  // the client outlives its adapter
    EXPECT_TRUE(desk.has_credentials());
    EXPECT_TRUE(desk.orders().ok());
}

TEST(TradierBroker, LogsOnLiveAndPassesTheClientResultThrough) {
    FakeTradier fake;
    TradierEndpoints endpoints;
    endpoints.production = fake.production_url();
    endpoints.sandbox = fake.sandbox_url();
    testing::FakeClock clock;
    TradierClient client(FakeTradier::kToken, true, endpoints, clock);
    std::unique_ptr<IBroker> broker = make_tradier_broker(&client);
    EXPECT_EQ(broker->name(), "tradier");

    const Result<std::string> id = broker->place(order("limit", 512, 0, "tradier entry"));
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(id.value(), "1003");
    EXPECT_EQ(last_on("LIVE").text, "buy 10 AAPL limit @ 512.000000 | tradier entry");

    OrderRequest refused = order("limit", 512, 0, "no shares");
    refused.quantity = 0;
    const Result<std::string> refusal = broker->place(refused);
    EXPECT_FALSE(refusal.ok());
    // The same order goes straight to the client as well; equal texts show the adapter adds no
    // words of its own.
    EXPECT_EQ(refusal.error(), client.place_order(refused).error());
    EXPECT_EQ(last_on("LIVE").text, "buy 0 AAPL limit @ 512.000000 | no shares");
    EXPECT_TRUE(broker->cancel("1002").ok());
    EXPECT_TRUE(broker->account().ok());
}

}  // namespace
}  // namespace kestrune
