/*
 * Checks how addresses are split into scheme, host, port and path, and put together again.
 * crack_url takes http and https addresses and gives an error for anything else, url_text writes
 * the parts back as text, and websocket_parts does the splitting for WebSocket addresses. Most
 * cases are tables of an input and the parts expected from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/net/url.h"

namespace kestrune {
namespace {

struct GoodUrl {
    std::string url;
    UrlScheme scheme;
    std::string host;
    std::uint16_t port;
    std::string path;
};

class CrackUrlGood : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(CrackUrlGood, SplitsIntoSchemeHostPortAndPathWithQuery) {
    const auto& c = GetParam();
    const auto parts = crack_url(c.url);
    ASSERT_TRUE(parts.ok()) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
}

// A port that is not named becomes 443 for https and 80 for http, and a missing path becomes "/".
// The scheme is matched in any case, while the host keeps its capitals. The query stays in the
// path; the fragment and the "user:pw@" part are dropped. An IPv6 host keeps its brackets.
INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlGood,
    ::testing::Values(GoodUrl{"https://api.example.com", UrlScheme::https, "api.example.com", 443, "/"},
                      GoodUrl{"http://api.example.com", UrlScheme::http, "api.example.com", 80, "/"},
                      GoodUrl{"HTTPS://Api.Example.com/v1/", UrlScheme::https, "Api.Example.com", 443, "/v1/"},
                      GoodUrl{"http://127.0.0.1:8080/v1/markets/quotes?symbols=SPY,QQQ&greeks=false",
                              UrlScheme::http, "127.0.0.1", 8080, "/v1/markets/quotes?symbols=SPY,QQQ&greeks=false"},
                      GoodUrl{"https://h.example/p#fragment", UrlScheme::https, "h.example", 443, "/p"},
                      GoodUrl{"https://user:pw@h.example/p", UrlScheme::https, "h.example", 443, "/p"},
                      GoodUrl{"http://[::1]:9000/x", UrlScheme::http, "[::1]", 9000, "/x"}));

class CrackUrlBad : public ::testing::TestWithParam<std::string> {};

TEST_P(CrackUrlBad, IsInvalidUrl) {
    const auto parts = crack_url(GetParam());
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), "Invalid URL");
}

// Ports 0 and 99999 are refused, the second being above 65535, the highest there is. The explicit
// length of 15 keeps the zero byte inside the path. The last three cases are too long in the host,
// the path and the query. A wss address is an error here, though websocket_parts takes it.
INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlBad,
    ::testing::Values("", "api.example.com/v1", "ftp://example.com/file", "wss://example.com/stream",
                      "file:///etc/passwd", "http://", "http:///path", "http://host:99999/", "http://host:0/",
                      "http://ho st/", std::string("http://host/a\0b", 15), "https://" + std::string(300, 'a') + "/",
                      "https://h/" + std::string(5000, 'p'), "https://h/p?" + std::string(3000, 'q')));

TEST(UrlText, RebuildsTheUrlWithAnExplicitPort) {
    const auto parts = crack_url("https://user:pw@h.example/p?q=1#f");
    ASSERT_TRUE(parts.ok());
    // The login and the fragment were dropped by crack_url and cannot come back. The port is
    // written out even though 443 is the default for https.
    EXPECT_EQ(url_text(parts.value()), "https://h.example:443/p?q=1");
}

struct WebSocketUrl {
    std::string url;
    std::string target;  // empty: cannot be split
};

class WebSocketTarget : public ::testing::TestWithParam<WebSocketUrl> {};

TEST_P(WebSocketTarget, RewritesTheSchemeAndNamesThePort) {
    const auto parts = websocket_parts(GetParam().url);
    // The parts hold https or http as their scheme, so the test turns that back into wss or ws. No
    // result becomes an empty string, which matches the empty target of an address that cannot be
    // split.
    const std::string target = parts ? (parts->scheme == UrlScheme::https ? "wss://" : "ws://") + parts->host + ":" +
                                           std::to_string(parts->port) + parts->path
                                     : "";
    EXPECT_EQ(target, GetParam().target) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, WebSocketTarget,
    ::testing::Values(WebSocketUrl{"wss://stream.example.com/v1/markets/events",
                                   "wss://stream.example.com:443/v1/markets/events"},
                      WebSocketUrl{"ws://stream.example.com:8080/v2/iex", "ws://stream.example.com:8080/v2/iex"},
                      WebSocketUrl{"wss://stream.example.com", "wss://stream.example.com:443/"},
                      WebSocketUrl{"ws://127.0.0.1:9000/s?x=1", "ws://127.0.0.1:9000/s?x=1"},
                      WebSocketUrl{"https://stream.example.com/s", "wss://stream.example.com:443/s"},
                      WebSocketUrl{"ftp://stream.example.com/s", ""}, WebSocketUrl{"wss://", ""},
                      WebSocketUrl{"ws://h/" + std::string(2048, 'p'), ""}));

}  // namespace
}  // namespace kestrune
