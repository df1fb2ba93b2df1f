#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/alpaca_desk.h"
#include "support/eventually.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::alpaca_fixture;
using testing::eventually;
using testing::FakeAlpaca;
using testing::WebSocketTestServer;
using testing::WsAction;
using testing::WsScript;

// The stream thread merges events while other threads change the symbols,
// read the cache and the status, request snapshots and finally stop it.
TEST(AlpacaStreamConcurrency, EventsSymbolChangesReadsAndStopRace) {
    FakeAlpaca fake;
    WebSocketTestServer stream;
    stream.on_open({WsAction::send_text(alpaca_fixture("stream_greeting.json"))});
    stream.on_message([](const std::string& message) {
        if (message.find(R"("action":"auth")") != std::string::npos) {
            return WsScript{WsAction::send_text(alpaca_fixture("stream_authenticated.json"))};
        }
        return WsScript{WsAction::send_text(alpaca_fixture("stream_events.json"))};
    });
    testing::FakeClock clock;
    std::atomic<int> announced{0};  // outlives the desk that counts into it
    AlpacaDesk desk(fake.endpoints(stream.url("")), clock, clock, 50ms);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    desk.set_quote_callback([&](const Quote&) { ++announced; });

    ASSERT_TRUE(desk.start_stream({"AAPL"}));
    // Declared after everything they use, so they are stopped and joined
    // first on every way out of the test.
    std::vector<std::jthread> threads;
    // Keeps changing the symbols until stopped: on a busy machine the
    // stream may only go live after many changes, and the changes it sends
    // from then on are what the server waits for.
    threads.emplace_back([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            desk.set_stream_symbols({"AAPL", "S" + std::to_string(i % 3)});
            std::this_thread::sleep_for(5ms);
        }
    });
    threads.emplace_back([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            (void)desk.cached_quote("AAPL");
            (void)desk.stream_status();
            stream.push(WsAction::send_text(alpaca_fixture("stream_events.json")));
            std::this_thread::sleep_for(2ms);
        }
    });
    threads.emplace_back([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() && i < 5; ++i) (void)desk.quotes({"MSFT"});
    });
    ASSERT_TRUE(stream.wait_for_messages(6));
    std::this_thread::sleep_for(100ms);
    std::jthread stopper([&] { desk.stop_stream(); });
    stopper.join();
    threads.clear();  // stops and joins them

    EXPECT_GT(announced.load(), 0);
    EXPECT_FALSE(desk.stream_running());
    EXPECT_EQ(desk.stream_status(), "IEX (free tier) stream idle");
}

// Starting and stopping from two threads never leaves a second stream thread
// behind or a socket open after the stop.
TEST(AlpacaStreamConcurrency, StartAndStopFromTwoThreads) {
    FakeAlpaca fake;
    WebSocketTestServer stream;
    stream.on_open({WsAction::send_text(alpaca_fixture("stream_greeting.json"))});
    stream.on_message([](const std::string&) {
        return WsScript{WsAction::send_text(alpaca_fixture("stream_authenticated.json"))};
    });
    testing::FakeClock clock;
    AlpacaDesk desk(fake.endpoints(stream.url("")), clock, clock, 50ms);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);

    std::jthread starter([&] {
        for (int i = 0; i < 20; ++i) desk.start_stream({"AAPL"});
    });
    std::jthread stopper([&] {
        for (int i = 0; i < 20; ++i) desk.stop_stream();
    });
    starter.join();
    stopper.join();
    desk.stop_stream();
    EXPECT_FALSE(desk.stream_running());
    EXPECT_TRUE(eventually([&] { return stream.open_connections() == 0; })) << stream.open_connections();
}

}  // namespace
}  // namespace kestrune
