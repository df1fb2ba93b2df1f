#include <gtest/gtest.h>

// Boost 1.74's ssl headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "foundation/net/http_client.h"
#include "foundation/net/websocket_client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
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
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "WebSocket handshake failed");
    EXPECT_TRUE(server.wait_for_attempts(1));
    EXPECT_EQ(server.completed_handshakes(), 0u);
    EXPECT_EQ(client.receive().error(), "WebSocket not connected");
}

// Trusts one certificate for the test's length through SSL_CERT_FILE, which
// OpenSSL reads in place of the system's trust store.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const std::string& pem) {
        const auto file = folder_.path() / "trusted.pem";
        std::ofstream(file) << pem;
        if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustedCertificate() {
        if (previous_) {
            ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    testing::TempDir folder_;
    std::optional<std::string> previous_;
};

// With the certificate trusted, the WebSocket client still refuses one that
// names another host: the host check is on. The one naming 127.0.0.1 gets
// through TLS, and the plain HTTP server behind it declines the upgrade.
TEST(HttpTls, WebSocketChecksTheHostOfATrustedCertificate) {
    struct HostCase {
        const char* alt_name;
        const char* text;
        std::size_t handshakes;
    };
    for (const HostCase& c : {HostCase{"IP:127.0.0.1", "WinHttpWebSocketCompleteUpgrade failed", 1},
                              HostCase{"DNS:other.example", "WebSocket handshake failed", 0},
                              HostCase{"IP:127.0.0.2", "WebSocket handshake failed", 0}}) {
        testing::TlsTestServer server(c.alt_name);
        const TrustedCertificate trusted(server.certificate_pem());
        WebSocketClient client;
        const Status status = client.connect(server.wss_url());
        EXPECT_FALSE(status.ok()) << c.alt_name;
        EXPECT_EQ(status.message(), c.text) << c.alt_name;
        EXPECT_TRUE(server.wait_for_attempts(1)) << c.alt_name;
        if (c.handshakes != 0) {
            EXPECT_TRUE(testing::eventually([&] { return server.completed_handshakes() == c.handshakes; }))
                << c.alt_name;
        }
        EXPECT_EQ(server.completed_handshakes(), c.handshakes) << c.alt_name;
    }
}

}  // namespace
}  // namespace kestrune
