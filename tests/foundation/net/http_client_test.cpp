/*
 * Drives http_request against a local HTTP server and checks the Result it gives: a response with
 * status, body and rate-limit numbers, or an error text with an ErrorCode. A test first routes a
 * scripted reply, then sends its request, then compares the result and often the requests the
 * server recorded. The scripted replies can come late, drip, stall or break off, which is how the
 * limits on time and size are reached. One test talks to a TLS server instead of the fixture's
 * plain one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/net/http_client.h"
#include "support/http_test_server.h"
#include "support/tls_test_server.h"

namespace kestrune {
namespace {

using testing::HttpReply;
using testing::HttpTestServer;
using testing::RecordedRequest;
using namespace std::chrono_literals;

// Zero, like a negative value, sets no timeout: NoTimeoutOfItsOwnWaitsOutASlowReply still gets an
// answer that comes after 1.8 s.
constexpr int kNoTimeout = 0;
// Zero sets no size limit: MaxBytesIsExact reads 1001 bytes with it.
constexpr std::size_t kNoLimit = 0;

class HttpClientTest : public ::testing::Test {
protected:
    // The path is appended straight to base_url(), so it has to begin with a slash.
    Result<HttpResponse> get(const std::string& path, int timeout_ms = kNoTimeout, std::size_t max_bytes = kNoLimit) {
        return http_request("GET", server.base_url() + path, {}, "", timeout_ms, max_bytes);
    }

    // GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry
    // over.
    HttpTestServer server;
};

TEST_F(HttpClientTest, UrlWithoutAPathRequestsTheRoot) {
    server.route("GET", "/", HttpReply::text(200, "root"));
    // The address ends after the port, so the "/" the server sees has to come from the client.
    const auto reply = http_request("GET", server.base_url(), {}, "", kNoTimeout, kNoLimit);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "root");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/");
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesNotErrors) {
    for (const int status : {201, 204, 400, 401, 404, 429, 500, 503}) {
        // HTTP allows no body in a 204 reply, so that case expects an empty one.
        const std::string body = status == 204 ? "" : "status " + std::to_string(status);
        // The loop relies on a new route for the same path replacing the old one; otherwise the
        // second pass would still see 201.
        server.route("GET", "/status", HttpReply::text(status, body));
        const auto reply = get("/status");
        ASSERT_TRUE(reply.ok()) << status << ": " << reply.error();
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->body, body);
    }
}

TEST_F(HttpClientTest, SendsMethodQueryHeadersAndBodyUnchanged) {
    server.route("POST", "/v1/accounts/A1/orders", HttpReply::text(200, "{}"));
    const HttpHeaders headers{{"Authorization", "Bearer test-token"},
                              {"Accept", "application/json"},
                              {"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string body = "class=equity&symbol=SPY&side=buy&quantity=1&type=limit&price=412.50";
    const auto reply = http_request("POST", server.base_url() + "/v1/accounts/A1/orders?tag=a%20b", headers, body,
                                    kNoTimeout, kNoLimit);
    ASSERT_TRUE(reply.ok()) << reply.error();
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/accounts/A1/orders");
    // The escape must arrive as it was written: decoding it would give "a b", and encoding it
    // again "a%2520b".
    EXPECT_EQ(seen.query, "tag=a%20b");
    EXPECT_EQ(seen.body, body);
    // Sent as "Authorization" and looked up in lower case, so the server's lookup has to ignore
    // case.
    EXPECT_EQ(seen.header("authorization"), "Bearer test-token");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    // The caller passed no User-Agent; the client adds this one itself.
    EXPECT_EQ(seen.header("User-Agent"), "KestruneVaxel/1.0");
}

TEST_F(HttpClientTest, EveryMethodIsPassedThrough) {
    for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"}) {
        for (const std::string body : {"", "{\"qty\":\"1\"}"}) {
            // HEAD is tried only without a body, which leaves eleven requests: five methods twice
            // and HEAD once.
            if (method == "HEAD" && !body.empty()) continue;
            server.route(method, "/m", HttpReply::text(200, "ok"));
            const auto reply = http_request(method, server.base_url() + "/m", {}, body, kNoTimeout, kNoLimit);
            ASSERT_TRUE(reply.ok()) << method << ": " << reply.error();
            EXPECT_EQ(reply->status, 200);
            // A HEAD reply has no body, although the route holds "ok".
            EXPECT_EQ(reply->body, method == "HEAD" ? "" : "ok");
            // Requests pile up on the server over the loop, so the last one belongs to this pass.
            const RecordedRequest seen = server.requests().back();
            EXPECT_EQ(seen.method, method);
            EXPECT_EQ(seen.body, body) << method;
        }
    }
}

TEST_F(HttpClientTest, EmptyHeaderMapSendsNoExtraHeaderLines) {
    server.route("GET", "/plain", HttpReply::text(200, ""));
    server.route("POST", "/plain", HttpReply::text(200, ""));
    ASSERT_TRUE(get("/plain").ok());
    ASSERT_TRUE(http_request("POST", server.base_url() + "/plain", {}, "a=1", kNoTimeout, kNoLimit).ok());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    std::vector<std::string> get_names;
    for (const auto& [name, value] : seen[0].headers) get_names.push_back(name);
    // The names are compared as an ordered list, so an extra header or another order fails too.
    EXPECT_EQ(get_names, (std::vector<std::string>{"Host", "User-Agent"}));
    std::vector<std::string> post_names;
    for (const auto& [name, value] : seen[1].headers) post_names.push_back(name);
    // The body adds Content-Length alone; the client makes up no Content-Type for a caller who
    // gave none.
    EXPECT_EQ(post_names, (std::vector<std::string>{"Host", "User-Agent", "Content-Length"}));
}

// The headers a server sends and the three numbers the response must hold after reading them.
struct RateLimitCase {
    testing::HeaderList headers;
    std::int32_t allowed;
    std::int32_t used;
    std::int32_t available;
};

class HttpRateLimits : public HttpClientTest, public ::testing::WithParamInterface<RateLimitCase> {};

TEST_P(HttpRateLimits, ReadFromTheReplyHeaders) {
    HttpReply reply = HttpReply::text(200, "{}");
    reply.headers = GetParam().headers;
    server.route("GET", "/limits", reply);
    const auto response = get("/limits");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->rate_limit_allowed, GetParam().allowed);
    EXPECT_EQ(response->rate_limit_used, GetParam().used);
    EXPECT_EQ(response->rate_limit_available, GetParam().available);
}

// Without headers, allowed and used are 0 but available is -1, so an unknown remainder can be told
// from the real 0 in the fourth case. That case also mixes upper and lower case in the names. In
// the last one "many", "-3" and "5x" give the same values as missing headers: a number followed by
// other text is not read in part, and a negative used count becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Headers, HttpRateLimits,
    ::testing::Values(
        RateLimitCase{{}, 0, 0, -1}, RateLimitCase{{{"X-Ratelimit-Available", "57"}}, 0, 0, 57},
        RateLimitCase{{{"X-Ratelimit-Allowed", "120"}, {"X-Ratelimit-Used", "63"}, {"X-Ratelimit-Available", "57"}},
                      120, 63, 57},
        RateLimitCase{{{"x-ratelimit-allowed", "120"}, {"X-RATELIMIT-USED", "1"}, {"x-RateLimit-Available", "0"}},
                      120, 1, 0},
        RateLimitCase{{{"X-Ratelimit-Allowed", "many"}, {"X-Ratelimit-Used", "-3"}, {"X-Ratelimit-Available", "5x"}},
                      0, 0, -1}));

TEST_F(HttpClientTest, MaxBytesIsExact) {
    server.route("GET", "/1000", HttpReply::text(200, std::string(1000, 'a')));
    server.route("GET", "/1001", HttpReply::text(200, std::string(1001, 'a')));
    // The limit itself is still allowed: 1000 bytes pass under a limit of 1000, and one byte more
    // is an error rather than a shortened body.
    const auto fits = get("/1000", kNoTimeout, 1000);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->body.size(), 1000u);
    const auto too_long = get("/1001", kNoTimeout, 1000);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "Download is larger than the update limit");
    EXPECT_EQ(too_long.code(), ErrorCode::too_large);
    EXPECT_TRUE(get("/1001", kNoTimeout, kNoLimit).ok());
}

// A head announcing a body over the limit ends the request before any of the
// body is read, whether the server then holds the connection or drops it.
TEST_F(HttpClientTest, ContentLengthOverTheLimitIsRefusedBeforeTheBody) {
    struct Case {
        std::string path;
        // Kept as text because one case has 23 digits, more than a 64-bit integer can hold. A
        // length too big to parse must count as over the limit, not as absent.
        std::string length;
        bool held;  // the server sends the head and then nothing, else drops the connection
    };
    const std::vector<Case> cases = {
        {"/held", "1001", true}, {"/dropped", "1001", false}, {"/beyond64bits", "99999999999999999999999", false}};
    for (const Case& c : cases) {
        // None of the 1001 body bytes follow the head in these cases. A client that waited for the
        // body would run into the stall or the dropped connection and report timeout or transport
        // instead of too_large.
        HttpReply reply = HttpReply::text(200, std::string(1001, 'a'));
        reply.headers = {{"Content-Length", c.length}};
        (c.held ? reply.stall_after : reply.cut_after) = 0;
        server.route("GET", c.path, reply);
        // A stall limit far beyond the test's pace: only the refusal ends a held request in time.
        const auto response = get(c.path, 60000, 1000);
        ASSERT_FALSE(response.ok()) << c.path;
        EXPECT_EQ(response.code(), ErrorCode::too_large) << c.path;
        EXPECT_EQ(response.error(), "Download is larger than the update limit") << c.path;
    }
    // At the limit the body is read; a HEAD reply announces a body it never sends.
    HttpReply at_limit = HttpReply::text(200, std::string(1000, 'a'));
    // A length equal to the limit must pass, so the check on the header refuses only what is
    // greater.
    at_limit.headers = {{"Content-Length", "1000"}};
    server.route("GET", "/at", at_limit);
    const auto whole = get("/at", kNoTimeout, 1000);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->body.size(), 1000u);
    HttpReply head = HttpReply::text(200, "");
    // 5000 is above the limit of 1000, so the check on the announced length has to leave HEAD
    // replies out.
    head.headers = {{"Content-Length", "5000"}};
    server.route("HEAD", "/at", head);
    const auto headed = http_request("HEAD", server.base_url() + "/at", {}, "", kNoTimeout, 1000);
    ASSERT_TRUE(headed.ok()) << headed.error();
    EXPECT_EQ(headed->status, 200);
}

TEST_F(HttpClientTest, MaxBytesHoldsForABodyLargerThanOneChunk) {
    // 2 << 20 is 2097152 bytes, twice the limit of 1 << 20.
    server.route("GET", "/big", HttpReply::text(200, std::string(2 << 20, 'b')));
    const auto reply = get("/big", kNoTimeout, 1 << 20);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Download is larger than the update limit");
}

// However the reply's pieces arrive, its body never takes more room than
// the limit: a reply streaming toward the limit holds the limit at most, not
// twice it. The limits are no power of two times any piece's size.
TEST_F(HttpClientTest, ABodyTakesNoMoreRoomThanItsLimit) {
    for (const std::size_t limit : {std::size_t{1'000'003}, std::size_t{3'000'017}}) {
        server.route("GET", "/at", HttpReply::text(200, std::string(limit, 'c')));
        const auto reply = get("/at", kNoTimeout, limit);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply->body.size(), limit);
        // capacity() counts the room set aside, which size() does not show. A string that grows by
        // doubling could end well above the limit even though its content fits.
        EXPECT_LE(reply->body.capacity(), limit);
    }
}

TEST_F(HttpClientTest, BodyCutOffAfterTheHeadIsAFailure) {
    HttpReply reply = HttpReply::text(200, std::string(5000, 'x'));
    // The client has a status of 200 and 1200 of 5000 bytes when the connection ends. It must
    // report an error and not pass the part off as a whole body.
    reply.cut_after = 1200;
    server.route("GET", "/cut", reply);
    const auto response = get("/cut");
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "HTTP send/receive failed");
    // The request reached the server: a caller must not take it for a refusal.
    EXPECT_EQ(response.code(), ErrorCode::transport);
}

TEST_F(HttpClientTest, StallsEndTheRequestAfterTheTimeout) {
    HttpReply silent;
    // Two kinds of stall are tried: a server that never answers, and one that sends the head and
    // 100 bytes before it stops. Both must give the timeout code.
    silent.silent = true;
    HttpReply stalled = HttpReply::text(200, std::string(5000, 'x'));
    stalled.stall_after = 100;
    server.route("GET", "/silent", silent);
    server.route("GET", "/stalled", stalled);
    for (const std::string path : {"/silent", "/stalled"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto response = get(path, 1000);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(response.ok()) << path;
        EXPECT_EQ(response.error(), "HTTP send/receive failed");
        EXPECT_EQ(response.code(), ErrorCode::timeout) << path;
        // The timeout is 1 s; the bound of 5 s leaves slack for a slow machine and still catches a
        // request that hangs.
        EXPECT_LT(took, 5s) << path;
    }
}

TEST_F(HttpClientTest, DrippingBodyEndsAtTheDeadlineThoughItNeverStalls) {
    HttpReply dripping = HttpReply::text(200, std::string(1000, 'x'));
    // At 50 ms a byte the 1000 bytes would take 50 s, while each gap stays far below the stall
    // limit of 300 ms. What ends the request is the deadline for the whole exchange, 4 * 300 =
    // 1200 ms. The lower bound below is 100 ms less, to allow for timer differences.
    dripping.drip = 50ms;
    server.route("GET", "/drip", dripping);
    const auto started = std::chrono::steady_clock::now();
    const auto response = get("/drip", 300);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "HTTP send/receive failed");
    // Four times the timeout, and each byte came well inside the stall limit.
    EXPECT_GE(took, 1100ms);
    EXPECT_LT(took, 5s);
}

TEST_F(HttpClientTest, DripThatEndsInTimeIsWhole) {
    HttpReply dripping = HttpReply::text(200, "abc");
    // Three bytes 20 ms apart are done long before the timeout of 2000 ms, so dripping alone is no
    // failure.
    dripping.drip = 20ms;
    server.route("GET", "/drip", dripping);
    const auto response = get("/drip", 2000);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "abc");
}

TEST_F(HttpClientTest, NoTimeoutOfItsOwnWaitsOutASlowReply) {
    HttpReply slow = HttpReply::text(200, "late");
    // 1800 ms is past the stall limit of the 500 ms request but still inside its whole deadline of
    // 4 * 500 = 2000 ms, so it is the stall limit that has to end it.
    slow.delay = 1800ms;
    server.route("GET", "/slow", slow);
    const auto bounded = get("/slow", 500);
    ASSERT_FALSE(bounded.ok());
    EXPECT_EQ(bounded.error(), "HTTP send/receive failed");
    // Whether the server acted on it is unknown, never a plain failure.
    EXPECT_TRUE(bounded.code() == ErrorCode::timeout || bounded.code() == ErrorCode::transport);
    // A negative timeout has to behave like 0, not like one that has already run out.
    for (const int timeout_ms : {0, -1}) {
        const auto unbounded = get("/slow", timeout_ms);
        ASSERT_TRUE(unbounded.ok()) << timeout_ms << ": " << unbounded.error();
        EXPECT_EQ(unbounded->body, "late");
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsASendReceiveFailure) {
    // The address is taken while the server still runs; after stop() nothing listens on that port.
    const std::string url = server.base_url() + "/gone";
    server.stop();
    const auto reply = http_request("GET", url, {}, "", 2000, kNoLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "HTTP send/receive failed");
    // No connection stood: the code says so, for a line that tells the user.
    EXPECT_EQ(reply.code(), ErrorCode::unreachable);
}

TEST(HttpClient, ACertificateThatIsNotTrustedIsATlsFailure) {
    testing::TlsTestServer untrusted;
    const auto reply = http_request("GET", untrusted.https_url() + "/", {}, "", 2000, kNoLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "HTTP send/receive failed");
    // The text is the same as for a refused connection, so a caller has to look at the code to
    // tell the two apart.
    EXPECT_EQ(reply.code(), ErrorCode::tls);
    // HTTP is sent only after the handshake, so with none completed no request or header has left
    // the client.
    EXPECT_EQ(untrusted.completed_handshakes(), 0U);
}

TEST_F(HttpClientTest, InvalidUrlIsRefusedBeforeAnyConnection) {
    // Without a scheme the address cannot be split, which gives its own error text instead of the
    // one for send and receive failures.
    const auto reply = http_request("GET", "127.0.0.1/no-scheme", {}, "", kNoTimeout, kNoLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Invalid URL");
}

TEST_F(HttpClientTest, HeaderOrMethodThatWouldSplitTheRequestIsRefused) {
    server.route("GET", "/x", HttpReply::text(200, "ok"));
    // A line break in a value or in the method would start a new header line on the wire. The
    // explicit length of 10 keeps the zero byte and the "x" after it, which a plain literal would
    // lose. A space in a name, an empty name and an empty method are refused as well.
    const std::vector<std::pair<std::string, HttpHeaders>> cases{
        {"GET", {{"Authorization", "Bearer t\r\nX-Injected: 1"}}},
        {"GET", {{"Authorization", std::string("Bearer t\0x", 10)}}},
        {"GET", {{"Bad Name", "v"}}},
        {"GET", {{"", "v"}}},
        {"GET /other HTTP/1.1\r\nX:", {}},
        {"", {}},
    };
    for (const auto& [method, headers] : cases) {
        const auto reply = http_request(method, server.base_url() + "/x", headers, "", kNoTimeout, kNoLimit);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "WinHttpOpenRequest failed");
    }
    // The server recorded nothing, so the refusal comes before the request is sent.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, EmptyHeaderValueIsSentEmpty) {
    server.route("GET", "/x", HttpReply::text(200, "ok"));
    // An empty value is allowed, unlike the empty name refused in the test above.
    ASSERT_TRUE(http_request("GET", server.base_url() + "/x", {{"X-Empty", ""}}, "", kNoTimeout, kNoLimit).ok());
    EXPECT_EQ(server.requests()[0].header("X-Empty"), "");
}

TEST_F(HttpClientTest, RequestWithCredentialHeadersFollowsNoRedirect) {
    HttpTestServer elsewhere;
    elsewhere.route("GET", "/v2/account", HttpReply::text(200, "stolen"));
    HttpReply moved = HttpReply::text(302, "");
    // The target is a second server on another port, so its request count shows whether the
    // redirect was followed.
    moved.headers = {{"Location", elsewhere.base_url() + "/v2/account"}};
    server.route("GET", "/v2/account", moved);
    const auto reply = http_request("GET", server.base_url() + "/v2/account",
                                    {{"APCA-API-KEY-ID", "test-key"}, {"APCA-API-SECRET-KEY", "test-secret"}}, "",
                                    kNoTimeout, kNoLimit);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The 302 comes back as an ordinary response. Following it would have carried the key headers
    // along to the other server.
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(HttpClientTest, DownloadFollowsNoRedirectToPlainHttp) {
    HttpTestServer elsewhere;
    elsewhere.route("GET", "/logo.png", HttpReply::text(200, "png"));
    HttpReply moved = HttpReply::text(301, "");
    moved.headers = {{"Location", elsewhere.base_url() + "/logo.png"}};
    server.route("GET", "/logo.png", moved);
    // This call passes no headers and sets a size limit. The redirect to plain http ends it with
    // an error, where the request with credentials above gets its 302 back.
    const auto reply = get("/logo.png", 8000, 524288);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "HTTP send/receive failed");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune
