#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/broker_session.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;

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

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> forwarders;
    for (int t = 0; t < 2; ++t) {
        forwarders.emplace_back([&] {
            while (!done) {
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
    done = true;
    for (std::thread& thread : forwarders) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(session.broker(), "tradier");
}

}  // namespace
}  // namespace kestrune
