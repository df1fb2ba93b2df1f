/*
 * Checks that a BrokerSession sends its work to one of two clients, chosen by the broker key in
 * the settings, and leaves the other alone. Most tests configure the session, call a forwarder and
 * compare request counts at the fake brokers before and after. The quote callback is the exception
 * to the routing: it is held by the session and passed to both clients. Streams follow the
 * selection as well, and starting or reconfiguring ends the stream of the broker that is not
 * selected.
 */
#include "market/broker_session.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/log.h"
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
using testing::WebSocketTestServer;

// A session wired to both fake brokers.
class BrokerSessionTest : public ::testing::Test, protected testing::FakeBrokers {
protected:
    BrokerSessionTest() : session(tradier_endpoints(), alpaca_endpoints(), clock, clock, 100ms) {}

    // The fakes sit in a base class, so they exist before the session connects to them and outlive
    // it.
    BrokerSession session;
};

TEST_F(BrokerSessionTest, BrokerKeySelectsTheClientAndFeed) {
    // The settings key, the client and feed it should select, and the key that broker() should
    // report afterwards.
    struct Case {
        const char* key;
        bool alpaca;
        bool sip;
        const char* normalised;
    };
    // Keys match exactly, so "Alpaca" with a capital falls back to tradier, just as an empty key
    // does.
    const Case cases[] = {{"alpaca_pro", true, true, "alpaca_pro"},
                          {"alpaca", true, false, "alpaca"},
                          {"Alpaca", false, false, "tradier"},
                          {"", false, false, "tradier"},
                          {"tradier", false, false, "tradier"}};
    // Before the first configure() the session already counts as Tradier.
    EXPECT_FALSE(session.use_alpaca());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        session.configure(settings_for(c.key));
        EXPECT_EQ(session.use_alpaca(), c.alpaca);
        EXPECT_EQ(session.alpaca_sip(), c.sip);
        EXPECT_EQ(session.broker(), c.normalised);
        if (c.alpaca) {
            EXPECT_EQ(session.alpaca().feed(), c.sip ? "sip" : "iex");
        }

        // The fakes keep counting across the loop, so each case compares differences and not
        // totals.
        const std::size_t tradier_before = tradier.request_count();
        const std::size_t alpaca_before = alpaca.paper().request_count();
        ASSERT_TRUE(session.balances().ok());
        // Alpaca balances take exactly one request. For Tradier the next check accepts any
        // increase, since an account lookup may be sent as well.
        EXPECT_EQ(alpaca.paper().request_count() - alpaca_before, c.alpaca ? 1u : 0u);
        EXPECT_EQ(tradier.request_count() > tradier_before, !c.alpaca);
    }
}

TEST_F(BrokerSessionTest, OnlyTheSelectedClientGetsCredentials) {
    session.configure(settings_for("alpaca"));
    EXPECT_TRUE(session.alpaca().has_credentials());
    EXPECT_FALSE(session.tradier().has_credentials());
    // The session answers for the selected client, so this is true although the Tradier client has
    // no credentials.
    EXPECT_TRUE(session.has_credentials());
}

TEST_F(BrokerSessionTest, ForwardersReachTheSelectedClient) {
    session.configure(settings_for("alpaca"));
    EXPECT_EQ(session.positions().value().size(), 2u);
    EXPECT_TRUE(session.orders().value().empty());
    EXPECT_EQ(session.clock().value().state, "open");
    EXPECT_EQ(session.quotes({"AAPL"}).value().size(), 1u);
    EXPECT_EQ(session.daily_bars("AAPL").value().size(), 3u);
    EXPECT_EQ(session.lookup("AAPL").value().size(), 1u);
    // The broker's refusal comes through as an error text that names the HTTP status, not as an
    // empty order.
    EXPECT_NE(session.order("nope").error().find("Alpaca HTTP 404"), std::string::npos);
    // An empty search is a success with no matches, not an error.
    EXPECT_EQ(session.search("").value().size(), 0u);

    session.configure(settings_for("tradier"));
    EXPECT_TRUE(session.orders().ok());
    EXPECT_FALSE(tradier.requests_to("/accounts/" + std::string(FakeTradier::kAccount) + "/orders").empty());
}

// The error text of a result, empty on success.
template <typename T>
std::string outcome(const Result<T>& result) {
    return result.error();
}

// Every forwarder asks the selected broker, never the other, and returns the
// client's result unchanged, whichever broker was selected before.
TEST_F(BrokerSessionTest, EveryForwarderAsksOnlyTheSelectedBroker) {
    struct Case {
        const char* name;
        // Reducing a result to its error text gives all calls one signature, whatever type they
        // return.
        std::function<std::string(BrokerSession&)> call;
        const char* alpaca_error;  // the Alpaca client's own refusal of the fake's reply
    };
    const Case cases[] = {
        {"lookup", [](BrokerSession& s) { return outcome(s.lookup("AAPL")); }, ""},
        {"search", [](BrokerSession& s) { return outcome(s.search("apple")); }, ""},
        {"quotes", [](BrokerSession& s) { return outcome(s.quotes({"AAPL"})); }, ""},
        {"easy_to_borrow", [](BrokerSession& s) { return outcome(s.easy_to_borrow()); },
         "Alpaca easy-to-borrow list was short"},
        {"intraday_bars", [](BrokerSession& s) { return outcome(s.intraday_bars("AAPL", "5min", 1)); }, ""},
        {"daily_bars", [](BrokerSession& s) { return outcome(s.daily_bars("AAPL")); }, ""},
        {"balances", [](BrokerSession& s) { return outcome(s.balances()); }, ""},
        {"positions", [](BrokerSession& s) { return outcome(s.positions()); }, ""},
        {"orders", [](BrokerSession& s) { return outcome(s.orders()); }, ""},
        {"clock", [](BrokerSession& s) { return outcome(s.clock()); }, ""},
    };
    // Sums the paper, live and data hosts, so a request to any of them counts as Alpaca being
    // asked.
    const auto alpaca_requests = [this] {
        return alpaca.paper().request_count() + alpaca.live().request_count() + alpaca.data().request_count();
    };
    // Tradier appears twice, each time after an Alpaca key, so a choice left over from the
    // previous broker would show up.
    for (const char* key : {"alpaca_pro", "tradier", "alpaca", "tradier"}) {
        // One hour in milliseconds. Without it the second Tradier round could answer bars from the
        // first round's cache, send no request and fail the count below.
        clock.advance(3'600'000);  // past every bar cache
        session.configure(settings_for(key));
        const bool on_alpaca = session.use_alpaca();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + " " + c.name);
            const std::size_t tradier_before = tradier.request_count();
            const std::size_t alpaca_before = alpaca_requests();
            // The easy-to-borrow refusal judges a reply that did arrive, so even that case must
            // raise Alpaca's request count below.
            EXPECT_EQ(c.call(session), on_alpaca ? c.alpaca_error : "");
            EXPECT_EQ(tradier.request_count() > tradier_before, !on_alpaca);
            EXPECT_EQ(alpaca_requests() > alpaca_before, on_alpaca);
        }
    }
}

TEST_F(BrokerSessionTest, TradierListsFilledOrdersAndAlpacaOnlyOpenOnes) {
    session.configure(settings_for("tradier"));
    // The fake Tradier starts with two orders of its own, the first one filled and 1002 still
    // open.
    const Result<std::vector<BrokerOrder>> every = session.orders();
    ASSERT_TRUE(every.ok()) << every.error();
    ASSERT_EQ(every->size(), 2u);
    EXPECT_EQ(every.value()[0].status, "filled");
    EXPECT_EQ(session.order("1002").value().status, "open");

    session.configure(settings_for("alpaca"));
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = OrderSide::buy;
    request.quantity = 1;
    request.limit_price = 100;
    // Two identical orders, so their ids are the one thing that tells the kept order from the
    // cancelled one.
    const Result<std::string> kept = session.alpaca().place_order(request);
    const Result<std::string> cancelled = session.alpaca().place_order(request);
    ASSERT_TRUE(kept.ok() && cancelled.ok());
    ASSERT_TRUE(session.alpaca().cancel_order(cancelled.value()).ok());
    const Result<std::vector<BrokerOrder>> open = session.orders();
    ASSERT_TRUE(open.ok()) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open.value()[0].id, kept.value());
    // The cancelled order is gone from the list but can still be read by its id.
    EXPECT_EQ(session.order(cancelled.value()).value().status, "canceled");
}

// An order whose share counts cannot be true (Tradier lists the day's
// ended orders) is left out of either broker's list and named once; the
// rest of the list stands, and the caller that asks is told of it.
TEST_F(BrokerSessionTest, AnUntrueOrderIsLeftOutOfEitherBrokersListAndNamedOnce) {
    using testing::HttpReply;
    // Order 7001 claims 1e18 shares executed out of 10, which cannot be. Order 7002 has 0 of 10
    // executed and is open, so it stays.
    tradier.reply("GET", std::string("/accounts/") + FakeTradier::kAccount + "/orders",
                  HttpReply::text(200, R"({"orders":{"order":[)"
                                       R"({"id":7001,"symbol":"SPY","side":"buy","status":"filled","quantity":10,)"
                                       R"("exec_quantity":1e18,"tag":"kvm-SPY-buy-10-10000-1"},)"
                                       R"({"id":7002,"symbol":"SPY","side":"sell","type":"stop","status":"open",)"
                                       R"("quantity":10,"exec_quantity":0}]}})"));
    // Here the counts contradict the status: a-2 is filled with 0 of 10 shares, while a-1 is new
    // with 0 of 10, which fits.
    alpaca.paper().route("GET", "/v2/orders",
                         HttpReply::text(200, R"([{"id":"a-1","symbol":"AAPL","status":"new","qty":"10",)"
                                              R"("filled_qty":"0"},{"id":"a-2","symbol":"AAPL","status":"filled",)"
                                              R"("qty":"10","filled_qty":"0","client_order_id":"kv-x"}])"));
    const struct {
        const char* broker;
        const char* kept;
        const char* untrue;
        const char* named;
    } cases[] = {
        {"tradier", "7002", "7001", "Tradier orders reply holds order \"7001\""},
        {"alpaca", "a-1", "a-2", "Alpaca orders reply holds order \"a-2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broker);
        session.configure(settings_for(c.broker));
        std::vector<UntrueOrder> untrue;
        for (int read = 0; read < 3; ++read) {
            // The first read passes a place for the untrue orders and the next two pass null,
            // which is allowed. The list must be the same in all three, and the one entry
            // collected comes from the first read.
            const Result<std::vector<BrokerOrder>> list = session.orders(read == 0 ? &untrue : nullptr);
            ASSERT_TRUE(list.ok()) << list.error();
            ASSERT_EQ(list->size(), 1U);
            EXPECT_EQ(list->front().id, c.kept);
        }
        ASSERT_EQ(untrue.size(), 1U);
        EXPECT_EQ(untrue.front().id, c.untrue);
        // Three reads must leave one log line, so the warning is tied to the order and not to the
        // read. Both the quoted id and the reason have to appear in the same entry for it to
        // count.
        std::size_t named = 0;
        for (const LogEntry& entry : Log::instance().snapshot()) {
            if (entry.text.find(c.named) != std::string::npos &&
                entry.text.find("left out of the orders list") != std::string::npos) {
                ++named;
            }
        }
        EXPECT_EQ(named, 1U);
    }
}

TEST_F(BrokerSessionTest, StreamStatusIsTheSelectedClients) {
    // An unconfigured session gives Tradier's status, which has no feed name.
    EXPECT_EQ(session.stream_status(), "stream idle");
    session.configure(settings_for("alpaca_pro"));
    EXPECT_EQ(session.stream_status(), "SIP (Alpaca Pro) stream idle");
    session.configure(settings_for("tradier"));
    EXPECT_EQ(session.stream_status(), "stream idle");
}

TEST_F(BrokerSessionTest, QuoteCallbackFollowsIntoBothClients) {
    std::mutex mutex;
    std::vector<std::string> seen;
    // The lock guards the list in case a client announces from a thread other than the test's.
    session.set_quote_callback([&](const Quote& q) {
        std::scoped_lock lock(mutex);
        seen.push_back(q.symbol);
    });
    session.configure(settings_for("alpaca"));
    ASSERT_TRUE(session.quotes({"AAPL"}).ok());
    session.configure(settings_for("tradier"));
    ASSERT_TRUE(session.quotes({"SPY"}).ok());
    std::scoped_lock lock(mutex);
    // A lower bound, because a client may announce more than one quote per request; the first must
    // still be Alpaca's, which was asked first.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), "AAPL");
    // The callback refers to locals of this test, while the session lives on in the fixture until
    // teardown.
    session.set_quote_callback({});
}

TEST_F(BrokerSessionTest, CallbackInstalledAfterConfiguringReachesBothClients) {
    testing::QuoteSink sink;
    session.configure(settings_for("tradier"));
    session.set_quote_callback(sink.callback());
    // The selected broker is Tradier, so Alpaca needs credentials before it can ask. They are set
    // on the client directly because another configure() would hand over the callback again and
    // hide a missed one.
    session.alpaca().set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    ASSERT_TRUE(session.tradier().quotes({"SPY"}).ok());
    ASSERT_TRUE(session.alpaca().quotes({"AAPL"}).ok());
    EXPECT_FALSE(sink.quotes_of("SPY").empty());
    EXPECT_FALSE(sink.quotes_of("AAPL").empty());
    session.set_quote_callback({});
}

TEST_F(BrokerSessionTest, ConfiguringCopiesTheSessionsCallbackIntoBothClients) {
    testing::QuoteSink sink;
    testing::QuoteSink stray;
    session.set_quote_callback(sink.callback());
    // Both clients are given a different callback behind the session's back. The following
    // configure() must replace it in each, including Tradier, which is not the one selected.
    session.tradier().set_quote_callback(stray.callback());
    session.alpaca().set_quote_callback(stray.callback());
    session.configure(settings_for("alpaca"));
    session.tradier().set_credentials(FakeTradier::kToken, true);
    ASSERT_TRUE(session.tradier().quotes({"SPY"}).ok());
    ASSERT_TRUE(session.alpaca().quotes({"AAPL"}).ok());
    EXPECT_FALSE(sink.quotes_of("SPY").empty());
    EXPECT_FALSE(sink.quotes_of("AAPL").empty());
    EXPECT_TRUE(stray.quotes().empty());
    session.set_quote_callback({});
}

TEST_F(BrokerSessionTest, CachedQuoteNeverAsks) {
    session.configure(settings_for("alpaca"));
    // An unknown symbol gives an empty quote, with a blank symbol and a bid of 0, and not an
    // error.
    EXPECT_EQ(session.cached_quote("NEVER").symbol, "");
    session.configure(settings_for("tradier"));
    EXPECT_EQ(session.cached_quote("NEVER").bid, 0);
    // Both totals start at zero for this test, so zero here means that neither configuring nor the
    // cache lookup sent a request to Alpaca's data host or to Tradier.
    EXPECT_EQ(alpaca.data().request_count() + tradier.request_count(), 0u);
}

TEST_F(BrokerSessionTest, SecondStartOnlyResubscribes) {
    session.configure(settings_for("alpaca"));
    session.start_stream({"AAPL"});
    ASSERT_TRUE(eventually([&] { return session.stream_status() == "IEX (free tier) stream live (1 symbols)"; }));
    session.start_stream({"AAPL", "MSFT"});
    ASSERT_TRUE(eventually([&] { return session.stream_status() == "IEX (free tier) stream live (2 symbols)"; }));
    // Two starts but one handshake, so the second symbol was added on the open connection.
    EXPECT_EQ(alpaca_ws.handshakes().size(), 1u);

    session.configure(settings_for("tradier"));
    // Checked before the next start, which shows that changing the broker is enough to end the old
    // stream.
    EXPECT_FALSE(session.alpaca().stream_running());
    session.start_stream({"SPY"});
    // The second start follows at once, without waiting for the first to go live. The final status
    // must still count both symbols, again on one connection.
    session.start_stream({"SPY", "QQQ"});
    ASSERT_TRUE(eventually([&] { return session.stream_status() == "stream live (2 symbols)"; }));
    EXPECT_EQ(tradier_ws.handshakes().size(), 1u);
    session.tradier().stop_stream();
}

TEST_F(BrokerSessionTest, StartingOneBrokersStreamStopsTheOther) {
    session.configure(settings_for("tradier"));
    session.alpaca().set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    // Started on the client itself and after configure(), so it is the session's own start that
    // has to find and stop a stream it did not open.
    session.alpaca().start_stream({"AAPL"});
    ASSERT_TRUE(session.alpaca().stream_running());
    session.start_stream({"SPY"});
    EXPECT_FALSE(session.alpaca().stream_running());
    EXPECT_TRUE(session.tradier().stream_running());

    session.configure(settings_for("alpaca"));
    session.tradier().set_credentials(FakeTradier::kToken, true);
    // The same the other way round, with Tradier's stream running while Alpaca is selected.
    session.tradier().start_stream({"SPY"});
    session.start_stream({"AAPL"});
    EXPECT_FALSE(session.tradier().stream_running());
    EXPECT_TRUE(session.alpaca().stream_running());
    session.alpaca().stop_stream();
}

TEST_F(BrokerSessionTest, RestUsageOfEitherBroker) {
    session.configure(settings_for("alpaca"));
    ASSERT_TRUE(session.balances().ok());
    ASSERT_TRUE(session.positions().ok());
    RestUsage usage = session.rest_usage();
    // On Alpaca, balances and positions both count as market requests: two calls give 2, and the
    // account and trading counters stay at 0.
    EXPECT_EQ(usage.market_used, 2);
    EXPECT_EQ(usage.market_limit, 150);
    EXPECT_EQ(usage.account_used, 0);
    EXPECT_EQ(usage.account_limit, 150);
    EXPECT_EQ(usage.trading_used, 0);
    EXPECT_EQ(usage.trading_limit, 150);
    // The reserve goes to the selected client alone, so Tradier's stays at 0 until Tradier is
    // selected and the reserve is set again.
    session.set_rest_reserve(30);
    EXPECT_EQ(session.rest_usage().market_limit, 150);  // the reserve is not shown
    EXPECT_EQ(session.alpaca().reserve(), 30);
    EXPECT_EQ(session.tradier().rest_reserve(), 0);

    session.configure(settings_for("tradier"));
    // Taken as a baseline so that the later checks compare with it and do not depend on Tradier's
    // own limits.
    const RestUsage before = session.rest_usage();
    session.set_rest_reserve(30);
    EXPECT_EQ(session.tradier().rest_reserve(), 30);
    EXPECT_EQ(session.rest_usage().market_limit, before.market_limit);
    // A negative reserve becomes 0 instead of being kept as -5.
    session.set_rest_reserve(-5);
    EXPECT_EQ(session.tradier().rest_reserve(), 0);
    ASSERT_TRUE(session.balances().ok());
    // Tradier counts balances as account use, where Alpaca counted them as market use.
    EXPECT_GT(session.rest_usage().account_used, before.account_used);
}

// A session going away with the desk ends whichever stream runs.
TEST_F(BrokerSessionTest, DestroyingTheSessionEndsItsStream) {
    struct Case {
        const char* key;
        // A reference, because the case has to watch the fixture's running server and not a copy.
        WebSocketTestServer& server;
    };
    for (const Case& c : {Case{"alpaca", alpaca_ws}, Case{"tradier", tradier_ws}}) {
        SCOPED_TRACE(c.key);
        {
            // A session of its own inside a block, so that leaving the block destroys it. The
            // fixture's session opens no stream in this test, so the server's connections belong
            // to this one.
            BrokerSession streaming(tradier_endpoints(), alpaca.endpoints(without_trailing_slash(alpaca_ws.url(""))),
                                    clock, clock, 100ms);
            streaming.configure(settings_for(c.key));
            streaming.start_stream({"SPY"});
            // Wait for the connection first; otherwise the check for zero after the block would
            // pass without a stream ever having opened.
            ASSERT_TRUE(eventually([&] { return c.server.open_connections() == 1; }));
        }
        // Polled, because the server may notice the closed connection a little after the
        // destructor returns.
        EXPECT_TRUE(eventually([&] { return c.server.open_connections() == 0; }));
    }
}

}  // namespace
}  // namespace kestrune
