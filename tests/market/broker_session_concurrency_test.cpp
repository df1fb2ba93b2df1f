#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/broker_session.h"
#include "market/fake_brokers.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;

// Counts the quotes one callback was given.
class QuoteCounter {
public:
    BrokerSession::QuoteCallback callback() {
        return [this](const Quote&) { ++count_; };
    }
    int count() const { return count_.load(); }

private:
    std::atomic<int> count_{0};
};

// The desk may connect again while its worker and Scout keep forwarding:
// configuring must not race with any forwarder.
TEST(BrokerSessionConcurrency, ConfigureWhileOtherThreadsForward) {
    FakeTradier tradier;
    FakeAlpaca alpaca;
    TradierEndpoints tradier_endpoints;
    tradier_endpoints.production = tradier.production_url();
    tradier_endpoints.sandbox = tradier.sandbox_url();
    testing::FakeClock clock;
    BrokerSession session(tradier_endpoints, alpaca.endpoints(), clock, clock);

    SettingsRecord record = make_default_settings();
    record.tradier_token = FakeTradier::kToken;
    record.alpaca_key = FakeAlpaca::kKeyId;
    record.alpaca_secret = FakeAlpaca::kSecret;

    for (const char* broker : {"tradier", "alpaca"}) {
        record.broker = broker;
        session.configure(record);
    }

    std::atomic<int> failures{0};
    std::vector<std::jthread> forwarders;
    for (int t = 0; t < 2; ++t) {
        forwarders.emplace_back([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const Result<AccountBalances> balances = session.balances();
                // A Tradier account lookup overtaken by new credentials is
                // refused rather than trusted; anything else is a fault.
                if (!balances.ok() && balances.error() != "No Tradier account on this token") ++failures;
                (void)session.cached_quote("SPY");
                (void)session.stream_status();
                (void)session.rest_usage();
                (void)session.has_credentials();
                (void)session.broker();
                session.set_rest_reserve(30);
            }
        });
    }
    const char* brokers[] = {"alpaca", "tradier", "alpaca_pro", "tradier"};
    for (int i = 0; i < 40; ++i) {
        record.broker = brokers[i % 4];
        session.configure(record);
        session.set_quote_callback([](const Quote&) {});
    }
    forwarders.clear();  // stops and joins them
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(session.broker(), "tradier");
}

// The user-interface thread and the desk-lease thread may both connect the
// desk, each configuring and starting a stream, while the Engine swaps its
// quote handler: afterwards at most one stream runs, it is the selected
// broker's, and both clients announce to the callback set last.
TEST(BrokerSessionConcurrency, ConnectingFromTwoThreadsLeavesOneStreamAndTheLastCallback) {
    testing::FakeBrokers brokers;
    BrokerSession session(brokers.tradier_endpoints(), brokers.alpaca_endpoints(), brokers.clock, brokers.clock);

    SettingsRecord record = make_default_settings();
    record.tradier_token = FakeTradier::kToken;
    record.alpaca_key = FakeAlpaca::kKeyId;
    record.alpaca_secret = FakeAlpaca::kSecret;
    QuoteCounter earlier;
    QuoteCounter last;

    std::jthread forwarder([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            (void)session.cached_quote("SPY");
            (void)session.stream_status();
            (void)session.rest_usage();
            (void)session.broker();
        }
    });
    std::vector<std::jthread> connectors;
    for (const char* broker : {"alpaca", "tradier"}) {
        connectors.emplace_back([&session, record, broker]() mutable {
            record.broker = broker;
            for (int i = 0; i < 15; ++i) {
                session.configure(record);
                session.start_stream({"SPY", "AAPL"});
            }
        });
    }
    std::jthread handler_swaps([&] {
        for (int i = 0; i < 30; ++i) session.set_quote_callback(earlier.callback());
        session.set_quote_callback(last.callback());
    });
    handler_swaps.join();
    for (std::jthread& thread : connectors) thread.join();
    forwarder.request_stop();
    forwarder.join();

    const bool tradier_running = session.tradier().stream_running();
    const bool alpaca_running = session.alpaca().stream_running();
    EXPECT_FALSE(tradier_running && alpaca_running);
    if (tradier_running || alpaca_running) {
        EXPECT_EQ(alpaca_running, session.use_alpaca());
    }
    session.tradier().stop_stream();
    session.alpaca().stop_stream();

    const int earlier_count = earlier.count();
    int last_count = last.count();
    ASSERT_TRUE(session.tradier().quotes({"SPY"}).ok());
    EXPECT_GT(last.count(), last_count);
    last_count = last.count();
    ASSERT_TRUE(session.alpaca().quotes({"SPY"}).ok());
    EXPECT_GT(last.count(), last_count);
    EXPECT_EQ(earlier.count(), earlier_count);
}

}  // namespace
}  // namespace kestrune
