// Stopping either stream returns within a second while it reads from a peer
// that never pauses.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "market/alpaca/alpaca_desk.h"
#include "market/tradier/tradier_client.h"
#include "support/fake_alpaca.h"
#include "support/fake_tradier.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::HttpReply;
using testing::WebSocketTestServer;
using testing::WsAction;
using testing::WsScript;

// Measures the whole call on the steady clock, which does not jump when the system time is set.
template <typename Stop>
std::chrono::steady_clock::duration time_to(Stop&& stop) {
    const auto before = std::chrono::steady_clock::now();
    stop();
    return std::chrono::steady_clock::now() - before;
}

// A peer that starts sending without a pause as soon as it is subscribed.
struct Flood {
    const char* name;
    WsAction action;
};

// Each test below runs once for each Flood listed at the end of the file.
class StreamStopDuringFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(StreamStopDuringFlood, TradierStopsWithinASecond) {
    FakeTradier fake;
    fake.reply("POST", "/markets/events/session",
               HttpReply::text(200, R"({"stream":{"url":"https://stream.example.test","sessionid":"s1"}})"));
    fake.reply("GET", "/markets/quotes", HttpReply::text(200, R"({"quotes":null})"));
    WebSocketTestServer socket;
    // This peer has no handshake of its own: whatever the client sends is answered with the flood.
    socket.on_message([](const std::string&) { return WsScript{GetParam().action}; });
    std::string stream_url = socket.url("");
    if (stream_url.ends_with('/')) stream_url.pop_back();
    TradierClient client(FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), stream_url});
    client.start_stream({"SPY"});
    // The flood is the answer to this message, so the stop is not timed against a connection still
    // being opened.
    ASSERT_TRUE(socket.wait_for_messages(1));
    // Mid-flood, most likely inside a receive.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(time_to([&] { client.stop_stream(); }), 1s) << GetParam().name;
    // The status is read with no wait after the stop, so it must be idle by the time the call
    // returns.
    EXPECT_EQ(client.stream_status(), "stream idle");
}

TEST_P(StreamStopDuringFlood, AlpacaStopsWithinASecond) {
    FakeAlpaca fake;
    WebSocketTestServer socket;
    // Here the peer speaks first and floods only at the end of the handshake: greeting, answer to
    // the authentication, then confirmation of the subscription.
    socket.on_open({WsAction::send_text(testing::alpaca_fixture("stream_greeting.json"))});
    socket.on_message([](const std::string& message) {
        if (message.find(R"("action":"auth")") != std::string::npos) {
            return WsScript{WsAction::send_text(testing::alpaca_fixture("stream_authenticated.json"))};
        }
        // Any message without the auth action is taken as the subscription, and the confirmation
        // goes out ahead of the flood.
        return WsScript{WsAction::send_text(R"([{"T":"subscription","quotes":["AAPL"],"trades":["AAPL"]}])"),
                        GetParam().action};
    });
    AlpacaDesk desk(fake.endpoints(socket.url("")));
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    ASSERT_TRUE(desk.start_stream({"AAPL"}));
    // Two messages, authentication and subscription; waiting for one alone could time a stop
    // before the flood has begun.
    ASSERT_TRUE(socket.wait_for_messages(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(time_to([&] { desk.stop_stream(); }), 1s) << GetParam().name;
    EXPECT_EQ(desk.stream_status(), "IEX (free tier) stream idle");
}

// The floods differ in kind: one is made of ping control frames, the other is a single message
// that never ends, in fragments of 1 << 20 bytes with no delay between them. Instances are named
// by index because GoogleTest allows no blanks in such names; the readable name goes into the
// failure message.
INSTANTIATE_TEST_SUITE_P(
    Peers, StreamStopDuringFlood,
    ::testing::Values(Flood{"ping flood", WsAction::ping_flood()},
                      Flood{"endless 1 MiB fragments back to back",
                            WsAction::send_endless_fragments(std::string(1u << 20, 'x'), 0ms)}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kestrune
