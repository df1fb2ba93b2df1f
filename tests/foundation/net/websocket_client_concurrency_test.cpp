/*
 * Runs a client against a test server in the same process and calls close(), send() or connect()
 * while another thread is inside the client. The worker thread raises a promise or is simply given
 * a few milliseconds, the main thread then acts, and the test judges the outcome by error text or
 * code and by elapsed time. Futures and threads are declared after the client they use, so they
 * are waited for before it is destroyed, even when an ASSERT leaves the test early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "foundation/net/websocket_client.h"
#include "support/wait_limit.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using testing::WebSocketTestServer;
using testing::WsAction;
using testing::WsScript;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Receives wait far longer than any close may take, so only a close that
// really wakes them returns early, however busy the machine.
constexpr auto kPatientReceive = testing::kWaitLimit;
// A receive that merely ran into its own timeout would come back after about twice this long, so
// it cannot pass for one woken by the close.
constexpr auto kPromptReturn = kPatientReceive / 2;

TEST(WebSocketClientConcurrency, CloseFromAnotherThreadReleasesABlockedReceive) {
    WebSocketTestServer server;
    for (int round = 0; round < 20; ++round) {
        WebSocketClient client(kPatientReceive);
        ASSERT_TRUE(client.connect(server.url()).ok());
        // Raised just before receive() is called, so it proves only that the thread runs. The 20
        // ms sleep after it makes it likely that the receive is already blocked when close()
        // comes.
        std::promise<void> entered;
        auto done = std::async(std::launch::async, [&] {
            entered.set_value();
            const auto result = client.receive();
            // The time is taken on the worker, so a main thread that is slow to wake does not
            // count against the close.
            return std::make_pair(result.ok() ? std::string("message") : result.error(), Clock::now());
        });
        entered.get_future().wait();
        std::this_thread::sleep_for(20ms);
        const auto closed_at = Clock::now();
        client.close();
        ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready) << "round " << round;
        const auto [text, returned_at] = done.get();
        // On a loaded machine the receive may only begin after the close.
        EXPECT_THAT(text, ::testing::AnyOf("WebSocket receive failed", "WebSocket not connected")) << "round " << round;
        EXPECT_LT(returned_at - closed_at, kPromptReturn) << "round " << round;
        // The close is final: a later receive fails with this text and does not reconnect.
        EXPECT_EQ(client.receive().error(), "WebSocket not connected");
    }
}

// A peer that never pauses.
struct Flood {
    const char* name;
    WsAction action;
};

class WebSocketCloseDuringFlood : public ::testing::TestWithParam<Flood> {};

// Here the receive is kept busy by incoming frames, so close() has to break into a running read
// and not just wake an idle wait.
TEST_P(WebSocketCloseDuringFlood, CloseEndsTheReceiveWithinASecond) {
    WebSocketTestServer server;
    server.on_open({GetParam().action});
    // A timeout far past the bound, so only the close (or, for a message
    // that never ends, its cap) can end the receive.
    WebSocketClient client(60s);
    ASSERT_TRUE(client.connect(server.url()).ok());
    std::promise<void> entered;
    auto done = std::async(std::launch::async, [&] {
        entered.set_value();
        const auto result = client.receive();
        // A delivered message becomes "none", which the check below does not accept: none of these
        // peers ever finishes one.
        return result.ok() ? ErrorCode::none : result.code();
    });
    entered.get_future().wait();
    // Lets the flood build up, so that the close meets a receive in full work.
    std::this_thread::sleep_for(200ms);
    const auto closed_at = Clock::now();
    client.close();
    ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready) << GetParam().name;
    EXPECT_LT(Clock::now() - closed_at, 1s) << GetParam().name;
    EXPECT_THAT(done.get(), ::testing::AnyOf(ErrorCode::cancelled, ErrorCode::failed)) << GetParam().name;
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

// The tests are named by index because the names of the peers contain spaces, which GoogleTest
// does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(
    Peers, WebSocketCloseDuringFlood,
    ::testing::Values(Flood{"endless message", WsAction::send_endless_fragments(std::string(16384, 'x'), 1ms)},
                      Flood{"endless 1 MiB fragments back to back",
                            WsAction::send_endless_fragments(std::string(1u << 20, 'x'), 0ms)},
                      Flood{"ping flood", WsAction::ping_flood()}),
    [](const auto& info) { return std::to_string(info.index); });

// Both loops stop only at a failed call, so the joins return only if close() makes receive and
// send fail alike.
TEST(WebSocketClientConcurrency, CloseRacingWithReceiveAndSendNeverHangs) {
    WebSocketTestServer server;
    server.on_message([](const std::string& message) { return WsScript{WsAction::send_text(message)}; });
    for (int round = 0; round < 30; ++round) {
        WebSocketClient client(kPatientReceive);
        ASSERT_TRUE(client.connect(server.url()).ok());
        const auto started = Clock::now();
        std::jthread receiver([&] {
            while (client.receive().ok()) {
            }
        });
        std::jthread sender([&] {
            while (client.send("tick").ok()) {
            }
        });
        // Moves the close through 0 to 4 ms, six rounds for each delay. At 0 it may come before
        // either thread has made its first call.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        client.close();
        // Joined by hand, since the elapsed time below must include the end of both threads.
        receiver.join();
        sender.join();
        EXPECT_LT(Clock::now() - started, kPromptReturn) << "round " << round;
    }
}

// The server speaks only when spoken to. If send() had to wait for the pending receive, no echo
// could arrive and that receive would end in a timeout.
TEST(WebSocketClientConcurrency, SendWhileAnotherThreadWaitsInReceive) {
    WebSocketTestServer server;
    server.on_message([](const std::string& message) { return WsScript{WsAction::send_text("echo " + message)}; });
    WebSocketClient client;
    ASSERT_TRUE(client.connect(server.url()).ok());
    auto reply = std::async(std::launch::async, [&] { return client.receive(); });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.send("subscribe").ok());
    const auto received = reply.get();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_EQ(received.value(), "echo subscribe");
}

// The close falls between 0 and 1900 microseconds after its thread starts, in steps of 100, to hit
// different stages of the handshake. Either side may win, so a successful connect is accepted too.
TEST(WebSocketClientConcurrency, CloseDuringConnectLeavesTheClientClosed) {
    WebSocketTestServer server;
    for (int round = 0; round < 20; ++round) {
        WebSocketClient client;
        std::jthread closer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
            client.close();
        });
        const Status status = client.connect(server.url());
        closer.join();
        if (!status.ok()) {
            EXPECT_EQ(status.message(), "WebSocket handshake failed");
            EXPECT_EQ(client.receive().error(), "WebSocket not connected");
        }
    }
}

}  // namespace
}  // namespace kestrune
