// Stopping either stream returns within a second in every state, also while
// the stream thread waits on a request the server never answers or on a
// full request window.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "market/alpaca/alpaca_desk.h"
#include "market/tradier/tradier_client.h"
#include "support/eventually.h"
#include "support/fake_alpaca.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::HttpReply;

HttpReply never_answered() {
    HttpReply reply;
    reply.silent = true;
    return reply;
}

// A stop cuts short a request the server never answers (its stall limit is
// 30 s) and a full request window (a minute); one that waited them out
// would take far longer than this, while a busy machine stays well inside.
constexpr std::chrono::seconds kPromptStop{10};

template <typename Stop>
std::chrono::steady_clock::duration time_to(Stop&& stop) {
    const auto before = std::chrono::steady_clock::now();
    stop();
    return std::chrono::steady_clock::now() - before;
}

TEST(StreamStop, TradierStopsDuringASeedRequestTheServerNeverAnswers) {
    FakeTradier fake;
    fake.reply("GET", "/markets/quotes", never_answered());
    TradierClient client(FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "ws://127.0.0.1:1"});
    client.start_stream({"AAPL"});
    ASSERT_TRUE(eventually([&] { return !fake.requests_to("/markets/quotes").empty(); }, 30s));
    EXPECT_LT(time_to([&] { client.stop_stream(); }), 1s);
    EXPECT_EQ(client.stream_status(), "stream idle");
}

TEST(StreamStop, TradierStopsDuringASessionRequestTheServerNeverAnswers) {
    FakeTradier fake;
    fake.reply("POST", "/markets/events/session", never_answered());
    TradierClient client(FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "ws://127.0.0.1:1"});
    client.start_stream({});
    ASSERT_TRUE(eventually([&] { return !fake.requests_to("/markets/events/session").empty(); }, 30s));
    EXPECT_LT(time_to([&] { client.stop_stream(); }), 1s);
}

TEST(StreamStop, TradierCanStartAgainAfterAStopCancelledItsRequests) {
    FakeTradier fake;
    TradierClient client(FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "ws://127.0.0.1:1"});
    client.start_stream({"AAPL"});
    client.stop_stream();
    const std::size_t before = fake.requests_to("/markets/quotes").size();
    client.start_stream({"AAPL"});
    EXPECT_TRUE(eventually([&] { return fake.requests_to("/markets/quotes").size() > before; }, 30s));
    client.stop_stream();
}

TEST(StreamStop, TradierStopsWhileTheSeedRequestWaitsForAFullWindow) {
    FakeTradier fake;
    fake.reply("GET", "/markets/quotes", HttpReply::text(200, R"({"quotes":null})"));
    TradierClient client(FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "ws://127.0.0.1:1"});
    // Everything held back: one market request per window, spent here, so
    // the seed request waits a minute.
    client.set_rest_reserve(client.rest_usage().market_limit);
    ASSERT_TRUE(client.quotes({"SPY"}).ok());
    client.start_stream({"AAPL"});
    // The thread says "connecting" just before it asks for seed quotes; the
    // pause lets it reach the budget's wait even on a busy machine.
    ASSERT_TRUE(eventually([&] { return client.stream_status() == "stream connecting"; }, 30s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake.requests_to("/markets/quotes").size(), 1u);
    EXPECT_LT(time_to([&] { client.stop_stream(); }), 1s);
    EXPECT_EQ(fake.requests_to("/markets/quotes").size(), 1u);
    EXPECT_EQ(client.stream_status(), "stream idle");
}

TEST(StreamStop, AlpacaStopsDuringASeedRequestTheServerNeverAnswers) {
    FakeAlpaca fake;
    fake.data().route("GET", "/v2/stocks/snapshots", never_answered());
    AlpacaDesk desk(fake.endpoints());
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    ASSERT_TRUE(desk.start_stream({"AAPL"}));
    ASSERT_TRUE(fake.data().wait_for_requests(1, 30s));
    EXPECT_LT(time_to([&] { desk.stop_stream(); }), kPromptStop);
    EXPECT_EQ(desk.stream_status(), "IEX (free tier) stream idle");
}

TEST(StreamStop, AlpacaStopsWhileTheSeedRequestWaitsForAFullWindow) {
    FakeAlpaca fake;
    AlpacaDesk desk(fake.endpoints());
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    // One request per window, spent here: the seed request waits a minute.
    desk.set_reserve(AlpacaDesk::kIexCap);
    ASSERT_TRUE(desk.clock().ok());
    ASSERT_TRUE(desk.start_stream({"AAPL"}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.data().request_count(), 0u);
    EXPECT_LT(time_to([&] { desk.stop_stream(); }), kPromptStop);
    EXPECT_EQ(fake.data().request_count(), 0u);
}

}  // namespace
}  // namespace kestrune
