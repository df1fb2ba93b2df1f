/*
 * Stresses starting, stopping and re-targeting the Tradier stream from several threads. One test
 * does so while connecting keeps failing, the other against a local WebSocket server that keeps
 * dropping connections. In both, the threads are declared after the client, so they are joined
 * before it is destroyed. After a stop with no competing start, the status must read "stream
 * idle".
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/tradier_client.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeTradier;
using testing::HttpReply;

TEST(TradierStreamConcurrency, StartAndStopFromManyThreadsWhileRetrying) {
    // Without a token every cycle fails at once and waits on the real clock.
    TradierClient client("", true, TradierEndpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", "ws://127.0.0.1:9"});
    // A jthread joins in its destructor, so even an early exit can't leave a thread using a
    // destroyed client.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&client, t] {
            for (int i = 0; i < 25; ++i) {
                client.start_stream({"SYM" + std::to_string(t)});
                client.set_stream_symbols({"A", "B"});
                (void)client.stream_status();
                // Even and odd threads stop on opposite rounds, so stops from one thread tend to
                // meet starts from another.
                if ((i + t) % 2 == 0) client.stop_stream();
            }
        });
    }
    // Once all have joined, no other thread can start the stream again, which makes the final
    // status check certain.
    for (auto& thread : threads) thread.join();
    auto started = std::chrono::steady_clock::now();
    client.stop_stream();
    // Bounds the stop itself: it has to wake a stream that is waiting to retry, not sit out the
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(client.stream_status(), "stream idle");
}

TEST(TradierStreamConcurrency, StopClosesALiveSocketWhileTheStreamReplacesIt) {
    FakeTradier tradier;
    tradier.reply("POST", "/markets/events/session",
                  HttpReply::text(200, R"({"stream":{"url":"https://x.example.test","sessionid":"concurrent-1"}})"));
    tradier.reply("GET", "/markets/quotes", HttpReply::text(200, R"({"quotes":null})"));
    testing::WebSocketTestServer socket;
    TradierEndpoints endpoints{tradier.production_url(), tradier.sandbox_url(), socket.url("")};
    // Gives the stream endpoint without a trailing slash, like the literal endpoints in the test
    // above.
    if (endpoints.stream.back() == '/') endpoints.stream.pop_back();
    // Both clocks are declared before the client and so are destroyed after it.
    testing::FakeClock wall;
    testing::FakeClock steady{1'000'000};
    TradierClient client(FakeTradier::kToken, true, endpoints, wall, steady);

    std::jthread symbols([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            client.set_stream_symbols({"S" + std::to_string(i % 7)});
            std::this_thread::sleep_for(1ms);
        }
    });
    std::jthread closer([&](std::stop_token stop) {
        // Drops every connection now and then, so the stream keeps replacing
        // its socket while the main thread stops and starts it.
        while (!stop.stop_requested()) {
            socket.push(testing::WsAction::drop());
            std::this_thread::sleep_for(3ms);
        }
    });
    for (int i = 0; i < 15; ++i) {
        // Read before the start, so that connections + 1 can only be reached by an upgrade made
        // after this point.
        const std::size_t connections = socket.upgrades();
        client.start_stream({"SPY"});
        if (i % 3 == 0) {
            // Every third round stops a stream that surely reached the socket,
            // however slow the machine.
            EXPECT_TRUE(socket.wait_for_connections(connections + 1));
        } else {
            // Sleeps 2 to 6 ms, so the stop lands at varying stages of connecting; i = 5 gives 2
            // ms and i = 9 gives 6 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 5));
        }
        client.stop_stream();
        EXPECT_EQ(client.stream_status(), "stream idle");
    }
    // Asking both first lets them wind down together. Their destructors would also ask, but one
    // after the other, each waiting for its own join.
    symbols.request_stop();
    closer.request_stop();
}

}  // namespace
}  // namespace kestrune
