/*
 * Sends requests through account_server_request to a fake vendor server and checks the Result that
 * comes back: parsed JSON on success, a short error text otherwise. A test registers the reply for
 * a path, makes the call, then compares the result or the requests the server recorded.
 * Registering again for the same path replaces the earlier reply, which lets the loops run many
 * cases on one server. The AccountServerText tests use no server and check URL joining, JSON
 * escaping and the session body directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "services/account_server.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;
using testing::HttpReply;
using testing::HttpTestServer;
using namespace std::chrono_literals;

constexpr const char* kPath = "/api/broker-credentials";

// The error text under test shows the time in the machine's own zone, so the expected text is
// worked out here instead of being written down. In a UTC zone 1893456000 gives "2030-01-01 00:00
// UTC".
std::string local_minute(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char buffer[64] = {};
    // strftime returns the number of characters written without the terminator, or 0 when they do
    // not fit, so the string has exactly the text or is empty.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M %Z", &local));
}

class AccountServerTest : public ::testing::Test {
protected:
    Result<json> post(const std::string& body = "{}", const HttpLimits& limits = vendor_request_limits()) {
        return account_server_request("POST", join_server_url(server.base_url(), kPath), json_request_headers(), body,
                                      SentSecrets(), limits);
    }

    // gtest builds a new fixture for each test, so replies and recorded requests do not carry over
    // between tests.
    FakeVendorServer server;
};

struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string text;  // the error text, or the reply as compact JSON
};

TEST_F(AccountServerTest, RepliesReadAsValuesOrErrorTexts) {
    constexpr std::int64_t kNext = 1893456000;  // 2030-01-01 UTC
    // An empty 200 body reads as an empty object, and an empty error body falls back to "HTTP" and
    // the status. A string detail is used as it is, while an object or null detail is dumped as
    // JSON. A 429 with an object detail has its own reading: the message or a default text, with
    // the time added when it is a usable number. So next_fetch_at 0 leaves "Slow down." alone, and
    // the text "soon" is ignored.
    const std::vector<ReplyCase> cases{
        {"200 empty", 200, "", true, "{}"},
        {"200 object", 200, R"({"ok":true})", true, R"({"ok":true})"},
        {"200 not JSON", 200, "<html>oops</html>", false, "Invalid JSON from auth server"},
        {"200 truncated", 200, R"({"ok": tr)", false, "Invalid JSON from auth server"},
        {"500 not JSON", 500, "<html>oops</html>", false, "<html>oops</html>"},
        {"401 string detail", 401, R"({"detail":"Session expired"})", false, "Session expired"},
        {"400 object detail", 400, R"({"detail":{"field":"token","why":"missing"}})", false,
         R"({"field":"token","why":"missing"})"},
        {"422 null detail", 422, R"({"detail":null})", false, "null"},
        {"503 empty", 503, "", false, "HTTP 503"},
        {"404 array", 404, "[1,2]", false, "[1,2]"},
        {"429 bare detail object", 429, R"({"detail":{}})", false, "Champion configs are already current."},
        {"429 message only", 429, R"({"detail":{"message":"Slow down.","next_fetch_at":0}})", false, "Slow down."},
        {"429 message and time", 429,
         json{{"detail", {{"message", "Slow down."}, {"next_fetch_at", kNext}}}}.dump(), false,
         "Slow down. Try again after " + local_minute(kNext) + "."},
        {"429 time as text", 429, R"({"detail":{"next_fetch_at":"soon"}})", false,
         "Champion configs are already current."},
        {"429 string detail", 429, R"({"detail":"Too many requests"})", false, "Too many requests"},
        {"429 without detail", 429, R"({"error":"busy"})", false, R"({"error":"busy"})"},
        {"429 empty", 429, "", false, "HTTP 429"},
    };
    for (const ReplyCase& c : cases) {
        server.reply(kPath, HttpReply::text(c.status, c.body));
        const Result<json> reply = post();
        // An ASSERT, because the next line picks value() or error() by reply.ok() and means
        // nothing once that differs from the expected outcome. It ends the whole test, so later
        // rows are not tried.
        ASSERT_EQ(reply.ok(), c.ok) << c.name << ": " << reply.error();
        EXPECT_EQ(reply.ok() ? reply.value().dump() : reply.error(), c.text) << c.name;
    }
}

TEST_F(AccountServerTest, ServerTextsAreCutBeforeTheyReachAStatusLine) {
    const std::string page(100000, 'x');
    server.reply(kPath, HttpReply::text(502, page));
    EXPECT_EQ(post().error(), std::string(kServerTextLimit, 'x'));

    // Here the long text sits inside a parsed detail, which must be cut to the same limit as a raw
    // page.
    server.reply_json(kPath, 401, json{{"detail", std::string(5000, 'd')}});
    EXPECT_EQ(post().error(), std::string(kServerTextLimit, 'd'));

    // A cut never splits a character.
    std::string accented(kServerTextLimit - 1, 'a');
    // The two bytes are one UTF-8 character: the first is the last byte inside the limit, the
    // second the first byte past it. Keeping exactly kServerTextLimit bytes would leave half of
    // it, so the result is one byte shorter. The "t" of "tail" is no hex digit, so it ends the
    // escape.
    accented += "\xC3\xA9tail";
    server.reply(kPath, HttpReply::text(500, accented));
    EXPECT_EQ(post().error(), std::string(kServerTextLimit - 1, 'a'));
}

TEST_F(AccountServerTest, HostileBodiesNeverCrashTheReader) {
    // The bodies cover very deep nesting, a number beyond the range of a double, bytes that are
    // not valid UTF-8, and NUL bytes. The last one passes its length because the constructor would
    // otherwise stop at the first NUL.
    const std::vector<std::pair<int, std::string>> bodies{
        {200, std::string(100000, '[')},
        {400, std::string(100000, '[')},
        {400, "{\"detail\":" + std::string(300, '[') + std::string(300, ']') + "}"},
        {200, R"({"n": 1e999999})"},
        {500, std::string("\xFF\xFE{\"detail\":\"x\"}")},
        {400, std::string("{\"detail\":\"\xC3\x28\"}")},
        {200, std::string("\0\0\0", 3)},
    };
    for (const auto& [status, body] : bodies) {
        server.reply(kPath, HttpReply::text(status, body));
        const Result<json> reply = post();
        EXPECT_FALSE(reply.ok()) << status;
        EXPECT_LE(reply.error().size(), kServerTextLimit);
    }
}

TEST_F(AccountServerTest, AHangingServerEndsTheCallWithinItsLimits) {
    server.hang(kPath);
    // A server that keeps sending a little at a time would satisfy a timeout that restarts with
    // each piece received. It takes a limit on the whole call to end this one.
    HttpReply dripping = HttpReply::text(200, std::string(200, ' '));
    dripping.drip = 50ms;
    server.reply("/drip", dripping);
    const HttpLimits limits = testing::short_vendor_limits();
    for (const char* path : {kPath, "/drip"}) {
        const auto started = std::chrono::steady_clock::now();
        const Result<json> reply = account_server_request("POST", server.base_url() + path, json_request_headers(),
                                                          "{}", SentSecrets(), limits);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(reply.ok()) << path;
        EXPECT_EQ(reply.error(), "HTTP send/receive failed") << path;
        // The two seconds on top of the total timeout leave room for a busy machine. The steady
        // clock is used because changes to the wall clock do not move it.
        EXPECT_LT(took, std::chrono::milliseconds(limits.total_timeout_ms) + 2s) << path;
    }
}

TEST_F(AccountServerTest, RepliesOverTheCapFail) {
    server.reply(kPath, HttpReply::text(200, std::string(kVendorMaxReplyBytes + 1, ' ')));
    EXPECT_FALSE(post().ok());
    // The cap itself is allowed: kVendorMaxReplyBytes - 2 blanks plus the two characters "{}" make
    // exactly the cap. Leading blanks are legal in JSON, so the body still parses.
    server.reply(kPath, HttpReply::text(200, std::string(kVendorMaxReplyBytes - 2, ' ') + "{}"));
    EXPECT_TRUE(post().ok());
}

TEST_F(AccountServerTest, FollowsNoRedirectAndRefusesPlainHttpToOtherHosts) {
    HttpTestServer elsewhere;
    // The redirect target would answer with a success, so following it would show both in the
    // result and in this server's request count. A 307 asks the client to repeat the same method
    // and body, which would hand the token to another host.
    elsewhere.route("POST", kPath, HttpReply::text(200, "{}"));
    HttpReply moved = HttpReply::text(307, "");
    moved.headers = {{"Location", elsewhere.base_url() + kPath}};
    server.reply(kPath, moved);
    EXPECT_EQ(post(R"({"token":"t"})").error(), "HTTP 307");
    EXPECT_EQ(elsewhere.request_count(), 0u);

    // Plain HTTP to a remote address, plain HTTP to the name localhost and a scheme other than
    // HTTP are all refused with the same text.
    for (const char* url : {"http://192.0.2.1/api/x", "http://localhost:9/api/x", "ftp://127.0.0.1/x"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(account_server_request("POST", url, json_request_headers(), "{}", SentSecrets()).error(), "Invalid URL") << url;
        // The short bound shows that the refusal comes from looking at the URL and not from
        // waiting for a connection to fail.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << url;
    }
}

TEST_F(AccountServerTest, SendsTheJsonBodyAndItsContentType) {
    server.reply_json(kPath, 200, json{{"ok", true}});
    ASSERT_TRUE(post(R"({"a":1})").ok());
    const auto requests = server.requests_to(kPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(AccountServerTest, NothingOfTheRequestReachesTheLog) {
    // The log is shared by the whole process, so lines from earlier tests come first and the loop
    // below starts after them.
    const std::size_t before = Log::instance().snapshot().size();
    server.reply(kPath, HttpReply::text(500, "nope"));
    const std::string body = session_auth_body(testing::vendor_session(server));
    ASSERT_FALSE(post(body).ok());
    const auto entries = Log::instance().snapshot();
    for (std::size_t i = before; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].text.find(FakeVendorServer::kToken), std::string::npos);
    }
}

TEST(AccountServerText, JoinServerUrl) {
    // Blanks and slashes are trimmed from the end of the base even when they alternate, so one
    // slash is left between host and path.
    EXPECT_EQ(join_server_url(" https://acct.example/ /", "/api/broker-credentials"),
              "https://acct.example/api/broker-credentials");
    EXPECT_EQ(join_server_url("https://acct.example", "/api/x"), "https://acct.example/api/x");
    EXPECT_EQ(join_server_url("", "/api/x"), "/api/x");
}

TEST(AccountServerText, JsonEscape) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {std::string("\"\\\t\x01", 4), "\\\"\\\\\\t\\u0001"},
        {"\n\r", "\\n\\r"},
        {std::string("\x08\x1f", 2), "\\u0008\\u001f"},
        {std::string(1, '\0'), "\\u0000"},
        {"caf\xC3\xA9 \x7f", "caf\xC3\xA9 \x7f"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(json_escape(text), escaped);
}

TEST(AccountServerText, SessionBodyCarriesOnlyTokenAndDevice) {
    AccountSession session;
    session.base_url = "https://acct.example";
    session.token = "to\"ken";
    session.user_name = "someone";
    session.device_id = "dev";
    // The exact text fixes the key order, token before hwid, and shows that the user name and base
    // URL set above stay out. Parsing it again shows that the escaped quote reads back as the
    // token it came from.
    EXPECT_EQ(session_auth_body(session), R"({"token":"to\"ken","hwid":"dev"})");
    EXPECT_EQ(json::parse(session_auth_body(session)), (json{{"token", "to\"ken"}, {"hwid", "dev"}}));
}

}  // namespace
}  // namespace kestrune
