/*
 * Checks the client's contract from a single thread, against a server that plays scripts. A script
 * given to on_open runs when a client connects and so must be set before connect(), while
 * on_message answers what the client sends. The tests rest on one distinction: a timeout leaves
 * the connection and any half-received message intact, so receive() may be called again, whereas a
 * peer's close, a dropped connection or a message over the cap ends it, and the next call says
 * "WebSocket not connected".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/net/websocket_client.h"
#include "support/eventually.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using testing::eventually;
using testing::WebSocketTestServer;
using testing::WsAction;
using testing::WsScript;
using namespace std::chrono_literals;

// Cycles through the alphabet from a letter chosen by the seed: 0 starts at 'a', 7 at 'h'. A block
// of 8192 from seed 0 ends in 'b' (8191 % 26 = 1), so a lost, repeated or swapped block shows at
// the seam.
std::string pattern(std::size_t length, char seed) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (seed + i) % 26);
    return text;
}

// The next message or failure, passing over timeouts for up to 30 s: a
// large message may take more than one receive on a loaded machine.
Result<std::string> receive_through_timeouts(WebSocketClient& client) {
    // The limit is looked at only between receives, so the last one can overrun it by the client's
    // own timeout.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    Result<std::string> received = client.receive();
    while (!received.ok() && received.code() == ErrorCode::timeout && std::chrono::steady_clock::now() < limit) {
        received = client.receive();
    }
    return received;
}

class WebSocketClientTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from this helper alone. The failure is recorded, but the calling
    // test runs on.
    void connect(const std::string& path = "/") {
        const Status status = client.connect(server.url(path));
        ASSERT_TRUE(status.ok()) << status.message();
    }

    // Declared before the client, so it is destroyed after it and outlives the connection.
    WebSocketTestServer server;
    // Waits as long as any test wait, so a busy machine stalling a large
    // message for seconds is not taken for silence.
    WebSocketClient client{testing::kWaitLimit};
};

TEST_F(WebSocketClientTest, NeverConnectedClientReportsNotConnected) {
    const Status sent = client.send("hello");
    EXPECT_FALSE(sent.ok());
    EXPECT_EQ(sent.message(), "WebSocket not connected");
    const auto received = client.receive();
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), "WebSocket not connected");
    // Closing must be harmless both without a connection and when repeated.
    client.close();
    client.close();
}

TEST_F(WebSocketClientTest, SendsAndReceivesWholeTextMessages) {
    server.on_open({WsAction::send_text(R"([{"T":"success","msg":"connected"}])")});
    server.on_message([](const std::string& message) { return WsScript{WsAction::send_text("ack:" + message)}; });
    connect("/v2/iex");
    auto first = client.receive();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), R"([{"T":"success","msg":"connected"}])");

    const std::string subscribe = R"({"action":"subscribe","quotes":["SPY"]})";
    // Both messages go out before any reply is read, so the replies must queue up and come back in
    // order.
    ASSERT_TRUE(client.send(subscribe).ok());
    // An empty text is a message in its own right and must neither be dropped nor be merged with
    // its neighbour. It comes back as a bare "ack:".
    ASSERT_TRUE(client.send("").ok());
    auto second = client.receive();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), "ack:" + subscribe);
    auto third = client.receive();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(third.value(), "ack:");
    ASSERT_TRUE(server.wait_for_messages(2));
    EXPECT_EQ(server.messages(), (std::vector<std::string>{subscribe, ""}));
}

// The query belongs to the request target and must reach the peer unchanged, since a session id
// may travel in it.
TEST_F(WebSocketClientTest, HandshakeCarriesPathQueryAndUserAgent) {
    connect("/v1/markets/events?sessionid=abc");
    ASSERT_TRUE(server.wait_for_connections(1));
    const auto handshakes = server.handshakes();
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].target, "/v1/markets/events?sessionid=abc");
    EXPECT_EQ(testing::find_header(handshakes[0].headers, "User-Agent"), "KestruneVaxel/1.0");
}

TEST_F(WebSocketClientTest, FragmentsAreJoinedIntoOneMessage) {
    const std::string a = pattern(8192, 0), b = pattern(8192, 7), c = pattern(100, 3);
    server.on_open({WsAction::send_fragments({a, b, c}), WsAction::send_text("next")});
    connect();
    const auto joined = client.receive();
    ASSERT_TRUE(joined.ok()) << joined.error();
    // 8192 + 8192 + 100 bytes. The separate "next" then shows that joining stops at the final
    // fragment and does not run on into the following message.
    EXPECT_EQ(joined->size(), 16484u);
    EXPECT_EQ(joined.value(), a + b + c);
    const auto next = client.receive();
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), "next");
    // The stream readers parse a message where it lies, reading a little past
    // its text.
    EXPECT_GE(joined->capacity(), joined->size() + kWebSocketSpareBytes);
    EXPECT_GE(next->capacity(), next->size() + kWebSocketSpareBytes);
}

// One ping comes before a fragmented message and one between two messages. Neither may come out of
// receive() as a message or as an error, yet both must be answered.
TEST_F(WebSocketClientTest, PingsAreAnsweredAndSkipped) {
    server.on_open({WsAction::ping(), WsAction::send_fragments({"par", "t"}), WsAction::ping(),
                    WsAction::send_text("after")});
    connect();
    const auto first = client.receive();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), "part");
    const auto second = client.receive();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), "after");
    EXPECT_TRUE(server.wait_for_pongs(2));
}

TEST_F(WebSocketClientTest, SilenceGivesTimeoutAndTheConnectionStaysUsable) {
    // A client with the default timeout, because the fixture's own would wait far longer.
    WebSocketClient standard;
    ASSERT_TRUE(standard.connect(server.url()).ok());
    const auto started = std::chrono::steady_clock::now();
    const auto silent = standard.receive();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.code(), ErrorCode::timeout);
    // The two bounds bracket a default of about two seconds: the lower one catches a receive that
    // gives up early, the upper one leaves slack for a slow machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3500ms);
    // Sent only after the timeout, over the same connection, so it arrives only if the timeout
    // left that connection open.
    server.push(WsAction::send_text("later"));
    const auto later = standard.receive();
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(later.value(), "later");
}

// The 700 ms between the fragments outlast a 300 ms receive more than once. In the usual run the
// receives end at about 300 and 600 ms with a timeout, and the third returns the message at 700.
// The first half must be kept from call to call, or only "1}" would come back.
TEST_F(WebSocketClientTest, MessageInterruptedByTheTimeoutIsCompletedByTheNextReceive) {
    WebSocketClient quick(300ms);
    server.on_open({WsAction::send_fragments({"{\"a\":", "1}"}, 700ms)});
    ASSERT_TRUE(quick.connect(server.url()).ok());
    const auto first = quick.receive();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.code(), ErrorCode::timeout);
    Result<std::string> whole = quick.receive();
    // The bound of five further tries keeps a client that times out for ever from hanging the
    // test.
    for (int i = 0; i < 5 && !whole.ok() && whole.code() == ErrorCode::timeout; ++i) whole = quick.receive();
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole.value(), "{\"a\":1}");
}

// The peer's close is reported once, with its own text. From then on the client behaves as if it
// had never been connected.
TEST_F(WebSocketClientTest, PeerCloseGivesClosedThenNotConnected) {
    server.on_open({WsAction::send_text("bye"), WsAction::close()});
    connect();
    ASSERT_TRUE(client.receive().ok());
    const auto closed = client.receive();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "WebSocket closed");
    const auto after = client.receive();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), "WebSocket not connected");
    EXPECT_EQ(client.send("x").message(), "WebSocket not connected");
}

// A connection that ends without a closing handshake gives "receive failed", so callers can tell
// it from an orderly "WebSocket closed".
TEST_F(WebSocketClientTest, DroppedConnectionIsAReceiveFailure) {
    server.on_open({WsAction::drop()});
    connect();
    const auto dropped = client.receive();
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "WebSocket receive failed");
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

TEST_F(WebSocketClientTest, JoinedMessageIsCapped) {
    EXPECT_EQ(WebSocketClient::kMaxMessageBytes, 16u << 20);
    // A small cap given to the constructor tests the limit without sending 16 MiB.
    constexpr std::size_t cap = 1u << 20;
    WebSocketClient capped(WebSocketClient::kDefaultReceiveTimeout, cap);
    // The first message is exactly at the cap, (cap - 10) + 10 bytes, and must pass. The second is
    // one byte over and must fail. They come in this order because the second one ends the
    // connection.
    server.on_open({WsAction::send_fragments({std::string(cap - 10, 'x'), std::string(10, 'y')}),
                    WsAction::send_fragments({std::string(cap - 10, 'x'), std::string(11, 'y')})});
    ASSERT_TRUE(capped.connect(server.url()).ok());
    const auto at_cap = receive_through_timeouts(capped);
    ASSERT_TRUE(at_cap.ok()) << at_cap.error();
    EXPECT_EQ(at_cap->size(), cap);
    const auto over = receive_through_timeouts(capped);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "WebSocket receive failed");
    EXPECT_EQ(capped.receive().error(), "WebSocket not connected");
}

// The most memory this process has held since the last reset_peak_memory().
std::size_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is six characters long. stoul skips the blanks after it and stops at the
        // unit, and the figure is in units of 1024 bytes.
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    // Zero stands for a status file that could not be read or has no such line.
    return 0;
}

// On Linux, writing 5 here lowers the recorded peak to what the process holds now. Without it, an
// earlier test with large messages could have set a peak so high that growth in this one would not
// show. The flush forces the write out, so that a refusal shows in the stream's state.
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// A peer that never pauses must not hold a receive past its timeout, nor
// make it hold more than the message cap.
struct HostilePeer {
    const char* name;
    WsAction action;
};

class WebSocketHostilePeer : public ::testing::TestWithParam<HostilePeer> {};

// Up to four receives run against a peer that never falls silent. Each may take its 300 ms and a
// second of slack. A client that restarted its wait at every frame would never time out here.
TEST_P(WebSocketHostilePeer, EveryReceiveEndsWithinItsTimeoutAndUnderTheCap) {
    constexpr std::size_t cap = 4u << 20;
    // Room for the test server's buffers, the sanitizer's bookkeeping and
    // whatever the allocator keeps; far below what an unbounded read takes.
    constexpr std::size_t allowance = 96u << 20;
    WebSocketTestServer server;
    server.on_open({GetParam().action});
    WebSocketClient client(300ms, cap);
    ASSERT_TRUE(client.connect(server.url()).ok());
    // Done after connecting, so that the baseline already holds the server and the open
    // connection.
    ASSERT_TRUE(reset_peak_memory());
    const std::size_t before = peak_memory_bytes();
    for (int round = 0; round < 4; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const auto received = client.receive();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 1300ms) << GetParam().name << " round " << round;
        // None of these peers ever completes a message, so a success would mean that a part was
        // handed out as a whole.
        ASSERT_FALSE(received.ok()) << GetParam().name;
        if (received.code() != ErrorCode::timeout) {
            // Only an endless message may end the connection: at its cap.
            EXPECT_THAT(GetParam().name, ::testing::StartsWith("endless")) << received.error();
            EXPECT_EQ(client.receive().error(), "WebSocket not connected");
            break;
        }
    }
    // With a cap of 4 MiB and the allowance of 96 MiB, the peak may rise by less than 100 MiB.
    EXPECT_LT(peak_memory_bytes(), before + cap + allowance) << GetParam().name;
}

// Empty fragments add no bytes, so the size cap alone cannot stop them and the deadline has to.
// The 1 MiB fragments do the opposite: four fill the cap of 4 MiB and the fifth breaks it.
INSTANTIATE_TEST_SUITE_P(
    Peers, WebSocketHostilePeer,
    ::testing::Values(HostilePeer{"endless message", WsAction::send_endless_fragments(std::string(16384, 'x'), 1ms)},
                      HostilePeer{"endless empty fragments", WsAction::send_endless_fragments("", 0ms)},
                      HostilePeer{"endless 1 MiB fragments back to back",
                                  WsAction::send_endless_fragments(std::string(1u << 20, 'x'), 0ms)},
                      HostilePeer{"ping flood", WsAction::ping_flood()}),
    [](const auto& info) { return std::to_string(info.index); });

// Pings up to and past the deadline are no failure of the connection: the
// receive says "timeout" by its code, and the message after them arrives.
TEST_F(WebSocketClientTest, PingsPastTheDeadlineGiveTheTimeoutCode) {
    // With 200 ms a receive, the 700 ms of pings span several receives, all of which should end in
    // a timeout before the text arrives.
    WebSocketClient quick(200ms);
    server.on_open({WsAction::ping_flood_for(700ms), WsAction::send_text("after the pings")});
    ASSERT_TRUE(quick.connect(server.url()).ok());
    const auto first = quick.receive();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.code(), ErrorCode::timeout) << first.error();
    const auto after = receive_through_timeouts(quick);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after.value(), "after the pings");
    // A single upgrade shows that the text came over the first connection and not after a silent
    // reconnect.
    EXPECT_EQ(server.upgrades(), 1u);
}

// The cap holds 16 fragments of 16384 bytes, so the 17th breaks it. If a timeout falls in between,
// the bytes gathered so far must still count. If each receive started again from zero, a slow
// sender could stay under the cap for ever.
TEST_F(WebSocketClientTest, EndlessMessageFailsAtTheCapAcrossReceives) {
    constexpr std::size_t cap = 256 * 1024;
    WebSocketClient capped(200ms, cap);
    server.on_open({WsAction::send_endless_fragments(std::string(16384, 'x'), 1ms)});
    ASSERT_TRUE(capped.connect(server.url()).ok());
    const auto received = receive_through_timeouts(capped);
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), "WebSocket receive failed");
    EXPECT_EQ(capped.receive().error(), "WebSocket not connected");
}

TEST_F(WebSocketClientTest, ConnectReplacesThePreviousConnection) {
    connect();
    ASSERT_TRUE(server.wait_for_connections(1));
    connect();
    ASSERT_TRUE(server.wait_for_connections(2));
    // The server notices the end of the old connection in its own time, so the count is polled
    // until only the new one is left.
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 1; })) << server.open_connections();
}

TEST_F(WebSocketClientTest, CloseSendsANormalClosureToThePeer) {
    connect();
    ASSERT_TRUE(server.wait_for_connections(1));
    client.close();
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; })) << server.open_connections();
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

// A server that answers but refuses the upgrade gives a different message from one that cannot be
// reached, which the next test covers.
TEST_F(WebSocketClientTest, UpgradeRefusedByTheServer) {
    server.reject_upgrades(403);
    const Status status = client.connect(server.url());
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "WinHttpWebSocketCompleteUpgrade failed");
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

TEST_F(WebSocketClientTest, NoServerIsAHandshakeFailure) {
    // Taken while the server still runs, so that the address is one that was valid until the stop.
    const std::string url = server.url();
    server.stop();
    const Status status = client.connect(url);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "WebSocket handshake failed");
}

// Covers an empty text, a foreign scheme, a missing host with and without a path, and a missing
// scheme. The last two are well formed and refused for their length alone: a host of 300
// characters and a path of 3000.
TEST_F(WebSocketClientTest, UrlsThatCannotBeSplit) {
    for (const std::string& url : std::vector<std::string>{"", "ftp://127.0.0.1/", "ws://", "wss:///x", "127.0.0.1:80/stream",
                                  "ws://" + std::string(300, 'h') + "/", "ws://h/" + std::string(3000, 'p')}) {
        const Status status = client.connect(url);
        EXPECT_FALSE(status.ok()) << url;
        EXPECT_EQ(status.message(), "Invalid WebSocket URL") << url;
    }
}

// http is accepted beside ws, unlike the ftp address above, so a stricter check of schemes must
// still let it through.
TEST_F(WebSocketClientTest, HttpSchemePassesTheRewriteAndConnects) {
    server.on_open({WsAction::send_text("hi")});
    ASSERT_TRUE(client.connect("http://127.0.0.1:" + std::to_string(server.port()) + "/").ok());
    EXPECT_EQ(client.receive().value(), "hi");
}

}  // namespace
}  // namespace kestrune
