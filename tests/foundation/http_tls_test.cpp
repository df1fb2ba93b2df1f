#include <gtest/gtest.h>

// Boost 1.74's ssl headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>

#include "foundation/http_client.h"
#include "foundation/websocket_client.h"
#include "support/eventually.h"
#include "support/tls_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Certificate checking is always on: a server whose certificate no trusted
// authority signed is refused before any request reaches it.
TEST(HttpTls, SelfSignedServerIsRefused) {
    testing::TlsTestServer server;
    const auto reply = http_request("GET", server.https_url() + "/v1/user/profile",
                                    {{"Authorization", "Bearer test-token"}}, "", 5000, 0);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "HTTP send/receive failed");
    EXPECT_TRUE(server.wait_for_attempts(1));
    EXPECT_EQ(server.completed_handshakes(), 0u);
}

// The same server accepts a client that skips the check, so the refusals
// above come from the missing trust and nothing else.
TEST(HttpTls, TheServerItselfSpeaksTls) {
    namespace asio = boost::asio;
    testing::TlsTestServer server;
    asio::io_context io;
    asio::ssl::context unchecked(asio::ssl::context::tls_client);
    unchecked.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, unchecked);
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(testing::eventually([&] { return server.completed_handshakes() != 0; }));
    EXPECT_EQ(server.completed_handshakes(), 1u);
    stream.lowest_layer().close(ec);
}

TEST(HttpTls, SelfSignedWebSocketServerIsRefused) {
    testing::TlsTestServer server;
    WebSocketClient client;
    const Status status = client.connect(server.wss_url());
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.message, "WebSocket handshake failed");
    EXPECT_TRUE(server.wait_for_attempts(1));
    EXPECT_EQ(server.completed_handshakes(), 0u);
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

}  // namespace
}  // namespace kestrune
