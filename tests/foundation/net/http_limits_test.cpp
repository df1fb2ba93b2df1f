/*
 * Checks the http_request overload that takes an HttpLimits, with separate limits for connecting,
 * for a stall and for the whole exchange, plus a body size and switches for https and redirects.
 * Each test starts from short_limits(), changes the fields it is about and sends requests to the
 * fixture's local server. Time limits are checked by measuring how long a failing request took.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/net/http_client.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using testing::HttpReply;
using testing::HttpTestServer;
using namespace std::chrono_literals;

// The total is four times the stall limit, far enough apart that the time taken tells which of
// them ended a request. Fields not set here keep their defaults.
HttpLimits short_limits() {
    HttpLimits limits;
    limits.connect_timeout_ms = 1000;
    limits.stall_timeout_ms = 300;
    limits.total_timeout_ms = 1200;
    return limits;
}

class HttpLimitsTest : public ::testing::Test {
protected:
    Result<HttpResponse> post(const std::string& path, const HttpLimits& limits) {
        return http_request("POST", server.base_url() + path, {{"Content-Type", "application/json"}}, "{}", limits);
    }

    HttpTestServer server;
};

TEST_F(HttpLimitsTest, TheStallAndTheWholeExchangeEachHaveTheirOwnLimit) {
    HttpReply silent;
    silent.silent = true;
    server.route("POST", "/silent", silent);
    HttpReply dripping = HttpReply::text(200, std::string(100, 'x'));
    dripping.drip = 40ms;  // never stalls, takes 4 s in all
    server.route("POST", "/drip", dripping);
    struct Case {
        const char* path;
        std::chrono::milliseconds at_least;
    };
    // "/silent" should end at the stall limit of 300 ms and "/drip" at the total of 1200 ms. The
    // lower bounds sit 50 and 100 ms below that, to allow for timer differences.
    for (const Case& c : {Case{"/silent", 250ms}, Case{"/drip", 1100ms}}) {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = post(c.path, short_limits());
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(reply.ok()) << c.path;
        EXPECT_EQ(reply.error(), "HTTP send/receive failed") << c.path;
        EXPECT_GE(took, c.at_least) << c.path;
        EXPECT_LT(took, 4s) << c.path;
    }
}

TEST_F(HttpLimitsTest, AReplyWithinTheLimitsIsWhole) {
    HttpReply slow = HttpReply::text(200, "late");
    slow.delay = 150ms;
    server.route("POST", "/slow", slow);
    HttpLimits limits = short_limits();
    // "late" is four bytes, so a limit of 4 just fits and the 3 set below is one too few. The
    // delay of 150 ms is half the stall limit.
    limits.max_bytes = 4;
    const auto reply = post("/slow", limits);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "late");
    limits.max_bytes = 3;
    EXPECT_EQ(post("/slow", limits).error(), "Download is larger than the update limit");
}

TEST_F(HttpLimitsTest, HttpsOnlyLetsPlainHttpReachLoopbackLiteralsAlone) {
    server.route("POST", "/x", HttpReply::text(200, "ok"));
    HttpLimits limits = short_limits();
    limits.https_only = true;
    EXPECT_TRUE(post("/x", limits).ok());
    // "localhost" is refused because it is a name and not an address literal, and [::2] is one
    // past the IPv6 loopback address ::1.
    for (const char* url : {"http://192.0.2.1/x", "http://localhost:9/x", "http://[::2]/x", "http://10.0.0.1/x"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(http_request("POST", url, {}, "{}", limits).error(), "Invalid URL") << url;
        // The bound is half the connect timeout of 1000 ms, so a refusal that came from a failed
        // wait for a connection would be too slow.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << url;
    }
    // The one request is the loopback post above.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpLimitsTest, RedirectsAreFollowedOnlyWhenAsked) {
    HttpTestServer elsewhere;
    elsewhere.route("GET", "/file", HttpReply::text(200, "moved"));
    HttpReply moved = HttpReply::text(302, "");
    moved.headers = {{"Location", elsewhere.base_url() + "/file"}};
    server.route("GET", "/file", moved);
    HttpLimits limits = short_limits();
    const auto kept = http_request("GET", server.base_url() + "/file", {}, "", limits);
    ASSERT_TRUE(kept.ok()) << kept.error();
    // follow_redirects was left at its default, so the 302 itself is the response.
    EXPECT_EQ(kept->status, 302);
    // Asked to follow, it still goes to https only.
    limits.follow_redirects = true;
    // The Location is a plain http address, so following fails with an error and does not fall
    // back to returning the 302.
    EXPECT_FALSE(http_request("GET", server.base_url() + "/file", {}, "", limits).ok());
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune
