/*
 * Runs a whole trading day in small through one BrokerSession per test: configure, stream, read
 * the account, place an order, list it and cancel it. Quotes travel from a fake WebSocket server
 * through the selected client into the session's callback and the sink, while orders go through an
 * adapter built on the client that the session owns. A stream must report itself live before
 * quotes are pushed, and the sink is emptied in between. Each test ends by searching the shared
 * log for credentials.
 */
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "market/broker_adapters.h"
#include "market/broker_session.h"
#include "market/fake_brokers.h"
#include "market/quote_sink.h"
#include "support/eventually.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using testing::eventually;
using namespace std::chrono_literals;
using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::HttpReply;
using testing::WsAction;

// The text of the last log entry on `channel`, or "".
std::string last_on(const std::string& channel) {
    // An empty result can mean that the channel has no entry or that its last entry has no text.
    std::string text;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == channel) text = entry.text;
    }
    return text;
}

// True when no log entry holds a credential of the fake brokers.
bool log_free_of_credentials() {
    // Answers with a plain bool, so a failed expectation does not print the credential it found.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        for (const char* secret : {FakeTradier::kToken, FakeAlpaca::kKeyId, FakeAlpaca::kSecret}) {
            if (entry.text.find(secret) != std::string::npos) return false;
        }
    }
    return true;
}

// The fakes are a base class, so they are running before the session member is built and are still
// there when it is destroyed.
class EndToEnd : public ::testing::Test, protected testing::FakeBrokers {
protected:
    EndToEnd() : session(tradier_endpoints(), alpaca_endpoints(), clock, clock) {
        session.set_quote_callback(sink.callback());
    }
    // Runs before any member is destroyed, so the session lets go of the sink's callback while
    // both still exist.
    ~EndToEnd() override { session.set_quote_callback({}); }

    static OrderRequest limit_buy(const std::string& symbol) {
        OrderRequest request;
        request.symbol = symbol;
        request.side = OrderSide::buy;
        request.quantity = 5;
        request.limit_price = 101.25;
        request.note = "end to end";
        return request;
    }

    // Declared ahead of the session and therefore destroyed after it, because the session's quotes
    // end up here.
    testing::QuoteSink sink;
    BrokerSession session;
};

TEST_F(EndToEnd, AlpacaStreamsAccountsAndOrdersThroughTheSession) {
    session.configure(settings_for("alpaca"));
    std::unique_ptr<IBroker> broker = make_alpaca_broker(&session.alpaca());

    session.start_stream({"AAPL"});
    ASSERT_TRUE(eventually([&] { return session.stream_status() == "IEX (free tier) stream live (1 symbols)"; }));
    // Has to happen after the stream is live and before the first push, or the wait for exactly
    // ten quotes below would count the wrong ones.
    sink.clear();  // the seed quotes
    for (int i = 1; i <= 10; ++i) {
        // Bids run from 201 to 210 and asks from 202 to 211, so the last bid of 210 and the cached
        // ask of 211 show that the newest quote won.
        alpaca_ws.push(WsAction::send_text(R"([{"T":"q","S":"AAPL","bp":)" + std::to_string(200 + i) +
                                           R"(,"ap":)" + std::to_string(201 + i) + R"(,"bs":1,"as":1}])"));
    }
    ASSERT_TRUE(eventually([&] { return sink.quotes_of("AAPL").size() == 10; }));
    EXPECT_DOUBLE_EQ(sink.quotes_of("AAPL").back().bid, 210);
    EXPECT_DOUBLE_EQ(session.cached_quote("AAPL").ask, 211);

    EXPECT_DOUBLE_EQ(broker->account().value().equity, 103820.56);
    EXPECT_EQ(session.positions().value().size(), 2u);

    const Result<std::string> id = broker->place(limit_buy("AAPL"));
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(last_on("ALPACA PAPER"), "buy 5 AAPL limit @ 101.250000 | end to end");
    const Result<std::vector<BrokerOrder>> open = session.orders();
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->size(), 1u);
    // The fake keeps the order, so the list must return the id that placing it gave; after the
    // cancel the same list is empty.
    EXPECT_EQ(open.value()[0].id, id.value());
    EXPECT_DOUBLE_EQ(open.value()[0].price, 101.25);

    EXPECT_TRUE(broker->cancel(id.value()).ok());
    EXPECT_TRUE(session.orders().value().empty());
    session.alpaca().stop_stream();
    EXPECT_EQ(session.stream_status(), "IEX (free tier) stream idle");
    EXPECT_TRUE(log_free_of_credentials());
}

TEST_F(EndToEnd, TradierStreamsAccountsAndOrdersThroughTheSession) {
    session.configure(settings_for("tradier"));
    std::unique_ptr<IBroker> broker = make_tradier_broker(&session.tradier());

    session.start_stream({"SPY"});
    // Tradier's status has no feed name in front, unlike Alpaca's.
    ASSERT_TRUE(eventually([&] { return session.stream_status() == "stream live (1 symbols)"; }));
    // Live means the subscription was sent; once the server has read it, its
    // side of the connection is open and takes the pushes below.
    ASSERT_TRUE(tradier_ws.wait_for_messages(1));
    sink.clear();  // the seed quotes
    for (int i = 1; i <= 10; ++i) {
        tradier_ws.push(WsAction::send_text(R"({"type":"quote","symbol":"SPY","bid":)" + std::to_string(200 + i) +
                                            R"(,"bidsz":1,"ask":)" + std::to_string(201 + i) + R"(,"asksz":1})"));
    }
    ASSERT_TRUE(eventually([&] { return sink.quotes_of("SPY").size() == 10; }));
    EXPECT_DOUBLE_EQ(sink.quotes_of("SPY").back().bid, 210);

    ASSERT_TRUE(broker->account().ok());
    ASSERT_TRUE(session.positions().ok());

    const Result<std::string> id = broker->place(limit_buy("SPY"));
    ASSERT_TRUE(id.ok()) << id.error();
    // Asserted, not just expected, because the replies set below are written for this id.
    ASSERT_EQ(id.value(), "1003");
    EXPECT_EQ(last_on("LIVE"), "buy 5 SPY limit @ 101.250000 | end to end");
    const std::string orders_path = "/accounts/" + std::string(FakeTradier::kAccount) + "/orders";
    // This reply is set by hand. A lone order arrives as an object instead of an array and must
    // still give a list of one, with the numeric id 1003 turned into the text "1003".
    tradier.reply("GET", orders_path,
                  HttpReply::text(200, R"({"orders":{"order":{"id":1003,"type":"limit","symbol":"SPY","side":"buy",)"
                                       R"("quantity":5.0,"status":"open","duration":"day","price":101.25}}})"));
    const Result<std::vector<BrokerOrder>> listed = session.orders();
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed.value()[0].id, "1003");
    EXPECT_EQ(listed.value()[0].status, "open");

    tradier.reply("DELETE", orders_path + "/1003", HttpReply::text(200, R"({"order":{"id":1003,"status":"ok"}})"));
    const Status cancelled = broker->cancel("1003");
    EXPECT_TRUE(cancelled.ok()) << cancelled.message();
    // The listing went to the orders path without an id, so this count holds the cancel alone and
    // shows it was sent once.
    EXPECT_EQ(tradier.requests_to(orders_path + "/1003").size(), 1u);
    session.tradier().stop_stream();
    EXPECT_TRUE(log_free_of_credentials());
}

}  // namespace
}  // namespace kestrune
