#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "market/tradier_client.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeTradier;

// Quote readers, credential changes and account calls share one client, as
// the desk worker, the Scout, the stream and the user interface do.
TEST(TradierClientConcurrency, SharedClientStaysConsistent) {
    FakeTradier fake;
    FakeClock clock;
    TradierClient client{FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "wss://127.0.0.1:1"}, clock, clock};
    std::atomic<int> announced{0};
    client.set_quote_callback([&](const Quote& quote) {
        client.cached_quote(quote.symbol);  // re-entering the client from the callback
        ++announced;
    });

    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!client.quotes({"SPY", "AAPL"}).ok()) ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A lookup that straddles a credential change is discarded, so
            // "no account" is a fair answer; anything else is not.
            const auto balances = client.balances();
            if (!balances.ok() && balances.error() != "No Tradier account on this token") ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            client.set_credentials(FakeTradier::kToken, i % 2 == 0);
            client.set_rest_reserve(i);
            client.set_stream_symbols({"SPY"});
            (void)client.rest_usage();
            (void)client.stream_status();
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(announced.load(), 3 * kRounds * 2);
    EXPECT_EQ(client.cached_quote("SPY").symbol, "SPY");
    // Every request went through the budget exactly once.
    const RestUsage usage = client.rest_usage();
    EXPECT_EQ(usage.market_used, 3 * kRounds);
    EXPECT_EQ(static_cast<std::size_t>(usage.market_used + usage.account_used), fake.request_count());
}

}  // namespace
}  // namespace kestrune
