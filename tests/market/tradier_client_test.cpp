/*
 * Runs TradierClient against a fake broker server and a fake clock, and checks both what goes over
 * the wire and what comes back. A request needs a token, then a slot in the REST budget, and is
 * then sent to the production or sandbox root; rate-limit replies are retried after a back-off and
 * other failures become fixed error texts. The tests read the fake's recorded requests, the slept
 * time and the budget's usage to see which of these steps ran. The bar cache, the calendar call
 * and the rate-limit predicate are covered too.
 */
#include "market/tradier/tradier_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeTradier;
using testing::HttpReply;

// Log lines on the TRADIER channel written since the test began.
class TradierLogWatch {
public:
    // The log is shared by the whole process, so the entry count at construction marks where this
    // test's lines begin. Create the watch before the first request whose lines are to be seen.
    TradierLogWatch() : start_(Log::instance().snapshot().size()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const auto entries = Log::instance().snapshot();
        for (std::size_t i = start_; i < entries.size(); ++i) {
            if (entries[i].channel == "TRADIER") out.push_back(entries[i].text);
        }
        return out;
    }

private:
    std::size_t start_;
};

class TradierClientTest : public ::testing::Test {
protected:
    TradierEndpoints endpoints() const {
        return TradierEndpoints{fake.production_url(), fake.sandbox_url(), "wss://127.0.0.1:1"};
    }

    // Declaration order matters: the client's initializer calls endpoints(), which reads fake, and
    // is also handed clock. Members are built top to bottom and destroyed in reverse, so both must
    // stay above client.
    FakeTradier fake;
    FakeClock clock;
    TradierClient client{FakeTradier::kToken, true, endpoints(), clock, clock};
};

TEST_F(TradierClientTest, SendsTheBearerTokenAndJsonAccept) {
    const auto reply = client.request("GET", "/markets/clock", "", "");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value().status, 200);
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The caller passes a path without a version; the client puts /v1 in front of it.
    EXPECT_EQ(sent[0].path, "/v1/markets/clock");
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + FakeTradier::kToken);
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_FALSE(sent[0].header("Content-Type").has_value());
}

TEST_F(TradierClientTest, FormContentTypeOnlyOnPostAndPut) {
    const std::string orders = std::string("/accounts/") + FakeTradier::kAccount + "/orders";
    ASSERT_TRUE(client.request("POST", orders, "", "class=equity&symbol=SPY").ok());
    ASSERT_TRUE(client.request("PUT", orders + "/1002", "", "type=stop").ok());
    ASSERT_TRUE(client.request("DELETE", orders + "/1002", "", "").ok());
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "class=equity&symbol=SPY");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent[2].header("Content-Type").has_value());
    // All three order writes count as trading, including the DELETE that has no body.
    EXPECT_EQ(client.rest_usage().trading_used, 3);
}

TEST_F(TradierClientTest, BetaPathsGoToTheHostRootOfTheSelectedEndpoint) {
    // The base URL ends in /v1, but beta paths must hang off the host root instead. The fake's
    // sandbox root has its own /sandbox prefix, so the recorded path shows both which endpoint was
    // chosen and whether /v1 was added.
    ASSERT_TRUE(client.request("GET", "/beta/markets/fundamentals/calendars", "symbols=AAPL", "").ok());
    client.set_credentials(FakeTradier::kToken, false);
    EXPECT_EQ(client.base_url(), fake.sandbox_url() + "/v1");
    ASSERT_TRUE(client.request("GET", "/beta/markets/fundamentals/calendars", "symbols=AAPL", "").ok());
    ASSERT_TRUE(client.request("GET", "/markets/clock", "", "").ok());
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].path, "/beta/markets/fundamentals/calendars");
    EXPECT_EQ(sent[0].query, "symbols=AAPL");
    EXPECT_EQ(sent[1].path, "/sandbox/beta/markets/fundamentals/calendars");
    EXPECT_EQ(sent[2].path, "/sandbox/v1/markets/clock");
}

TEST_F(TradierClientTest, EmptyTokenSendsNothingAndTakesNoBudget) {
    // The token is checked before a budget slot is taken, so a client without credentials neither
    // reaches the server nor uses up the allowance.
    client.set_credentials("", true);
    EXPECT_FALSE(client.has_credentials());
    const auto reply = client.request("GET", "/markets/clock", "", "");
    EXPECT_EQ(reply.error(), "Tradier token is empty");
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(client.rest_usage().market_used, 0);
}

struct StatusCase {
    const char* name;
    HttpReply reply;
    std::string expected;
    std::size_t requests;
};

TEST_F(TradierClientTest, FoldsFailuresIntoTheirTexts) {
    const std::string long_body(1000, 'x');
    // The last field is the number of requests sent. A 403 is tried three times only when its body
    // speaks of a quota violation; the bare word "quota" is not enough, and after the last try the
    // caller still gets the ordinary 403 text. Other HTTP errors quote the body, cut to 400
    // characters, so the 1000-character body loses 600. A reply that breaks off midway is reported
    // as a transport failure and not sent again.
    const StatusCase cases[] = {
        {"401", FakeTradier::unauthorized(),
         "Tradier rejected the token (401). Use the production token, not sandbox.", 1},
        {"403", HttpReply::text(403, "Account pending"),
         "Tradier 403: account may still be pending or unfunded.", 1},
        {"403 quota alone", HttpReply::text(403, "quota"),
         "Tradier 403: account may still be pending or unfunded.", 1},
        {"403 quota violation", FakeTradier::quota_violation(),
         "Tradier 403: account may still be pending or unfunded.", 3},
        {"500", FakeTradier::server_error(long_body), "Tradier HTTP 500: " + long_body.substr(0, 400), 1},
        {"404 empty", HttpReply::text(404, ""), "Tradier HTTP 404: ", 1},
        {"cut body", FakeTradier::cut_body(FakeTradier::fixture("quotes.json")), "HTTP send/receive failed", 1},
    };
    for (const auto& c : cases) {
        // The fake keeps counting over the whole table, so each row is judged by the difference.
        const std::size_t before = fake.request_count();
        fake.reply("GET", "/markets/quotes", c.reply);
        const auto reply = client.request("GET", "/markets/quotes", "symbols=SPY", "");
        EXPECT_EQ(reply.error(), c.expected) << c.name;
        EXPECT_EQ(fake.request_count() - before, c.requests) << c.name;
    }
}

TEST_F(TradierClientTest, RateLimitedThreeTimesGivesUpAfterTwoBackOffs) {
    const TradierLogWatch log;
    // Every try gets a 429. There are three tries but only two waits, because nothing follows the
    // third back-off. A 5 s hold-off slept in 2 s slices ends after three of them, at 6 s, which
    // gives 12 s in total and the 6000 ms in the log lines.
    fake.reply("GET", "/markets/quotes", HttpReply::text(429, "slow down"));
    const auto reply = client.request("GET", "/markets/quotes", "symbols=SPY", "");
    EXPECT_EQ(reply.error(), "Tradier rate limited. The bot is waiting; retry the action.");
    EXPECT_EQ(fake.request_count(), 3u);
    // Each 5 s hold-off is waited out in 2 s slices.
    EXPECT_EQ(clock.total_slept_ms(), 12'000);
    const std::vector<std::string> expected = {
        "Rate limited (HTTP 429) — backing off 5s (attempt 1)",
        "Waiting 6000 ms so we stay under the REST cap",
        "Rate limited (HTTP 429) — backing off 5s (attempt 2)",
        "Waiting 6000 ms so we stay under the REST cap",
        "Rate limited (HTTP 429) — backing off 5s (attempt 3)",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(TradierClientTest, RateLimitedThenOkReturnsTheReply) {
    // The 429 is served first and the clock fixture second, so the caller sees only the good
    // reply. Eight slices of 2 s are needed to cover the 15 s rest, hence 16 s slept.
    fake.reply_in_turn("GET", "/markets/clock",
                       {FakeTradier::rate_limited(), FakeTradier::fixture_reply(200, "clock.json")});
    const auto reply = client.request("GET", "/markets/clock", "", "");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value().body, FakeTradier::fixture("clock.json"));
    EXPECT_EQ(fake.request_count(), 2u);
    // The 429 said the whole allowance is used: the class rests 15 s (in
    // 2 s slices), and the 5 s back-off does not cut that short.
    EXPECT_EQ(clock.total_slept_ms(), 16'000);
}

TEST_F(TradierClientTest, BrokerCountersAdaptTheLimitUntilCredentialsAreSet) {
    HttpReply reply = FakeTradier::fixture_reply(200, "clock.json");
    // The header names are spelled in three different cases because HTTP header names ignore case.
    // An allowance of 60 lowers the limit to 45, and only for the class of the request that
    // carried the headers.
    reply.headers.emplace_back("x-ratelimit-allowed", "60");
    reply.headers.emplace_back("X-RATELIMIT-USED", "3");
    reply.headers.emplace_back("X-Ratelimit-Available", "57");
    fake.reply("GET", "/markets/clock", reply);
    ASSERT_TRUE(client.request("GET", "/markets/clock", "", "").ok());
    EXPECT_EQ(client.rest_usage().market_limit, 45);
    EXPECT_EQ(client.rest_usage().account_limit, 90);
    // Even the same token and endpoint reset the learned limit to its cap.
    client.set_credentials(FakeTradier::kToken, true);
    EXPECT_EQ(client.rest_usage().market_limit, 90);
    EXPECT_EQ(client.rest_usage().market_used, 1);  // request times survive
}

TEST_F(TradierClientTest, ReserveIsHeldBackFromMarketRequestsOnly) {
    // A negative reserve is stored as 0.
    client.set_rest_reserve(-5);
    EXPECT_EQ(client.rest_reserve(), 0);
    // 90 less 89 leaves one market slot. The first clock request takes it, the profile request
    // belongs to the account class and ignores the reserve, and the second clock request has to
    // wait a whole window.
    client.set_rest_reserve(89);
    ASSERT_TRUE(client.request("GET", "/markets/clock", "", "").ok());
    ASSERT_TRUE(client.request("GET", "/user/profile", "", "").ok());
    EXPECT_EQ(clock.total_slept_ms(), 0);
    ASSERT_TRUE(client.request("GET", "/markets/clock", "", "").ok());
    EXPECT_EQ(clock.total_slept_ms(), RestBudget::kWindowMs);
    EXPECT_EQ(client.rest_usage().market_limit, 90);  // the reserve is not part of the limit
}

TEST_F(TradierClientTest, BarCacheServesEntriesUpToTheirMaximumAge) {
    EXPECT_FALSE(client.cached_bars("SPY|5min|40", 20).has_value());
    client.cache_bars("SPY|5min|40", {Bar{1, 1, 2, 0.5, 1.5, 100}});
    // An empty list is a real entry: it comes back as a hit with no bars, unlike a key that was
    // never stored, which gives no value.
    client.cache_bars("SPY|daily|500", {});
    // The maximum age is in seconds and inclusive: at exactly 20,000 ms the entry is still served,
    // and 1 ms later it is not.
    clock.advance(20'000);
    const auto hit = client.cached_bars("SPY|5min|40", 20);
    ASSERT_TRUE(hit.has_value());
    ASSERT_EQ(hit->size(), 1u);
    EXPECT_EQ(hit->front().close, 1.5);
    ASSERT_TRUE(client.cached_bars("SPY|daily|500", 900).has_value());
    EXPECT_TRUE(client.cached_bars("SPY|daily|500", 900)->empty());
    clock.advance(1);
    EXPECT_FALSE(client.cached_bars("SPY|5min|40", 20).has_value());
    // Storing under the same key replaces the bars and starts the age again.
    client.cache_bars("SPY|5min|40", {});
    EXPECT_TRUE(client.cached_bars("SPY|5min|40", 20)->empty());
}

TEST_F(TradierClientTest, CorporateCalendarsAtTheHostRootWithEncodedSymbols) {
    // With no symbols there is nothing to ask, so the answer is an empty JSON array and no request
    // is sent.
    const auto none = client.corporate_calendars({});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), "[]");
    EXPECT_EQ(fake.request_count(), 0u);

    const auto body = client.corporate_calendars({"AAPL", "BRK.B", "X&Y"});
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body.value(), FakeTradier::fixture("calendars.json"));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/beta/markets/fundamentals/calendars");
    // Each symbol is encoded on its own and the commas are added raw. An "&" inside a symbol
    // becomes %26 and cannot start a new query parameter.
    EXPECT_EQ(sent[0].query, "symbols=AAPL,BRK.B,X%26Y");
    EXPECT_EQ(client.rest_usage().market_used, 1);

    fake.reply("GET", "/beta/markets/fundamentals/calendars", FakeTradier::server_error("down"));
    EXPECT_EQ(client.corporate_calendars({"AAPL"}).error(), "Tradier HTTP 500: down");
}

TEST_F(TradierClientTest, ATokenTheBrokerDoesNotKnowIsRejected) {
    // The token is not empty, so this request does go out and the refusal comes from the server.
    client.set_credentials("some-other-token", true);
    EXPECT_EQ(client.request("GET", "/markets/clock", "", "").error(),
              "Tradier rejected the token (401). Use the production token, not sandbox.");
}

TEST(TradierRateLimited, ReadsStatusAndQuotaTexts) {
    struct Case {
        int status;
        const char* body;
        bool expected;
    };
    // 429 counts whatever the body says. Any other status needs to be 400 or above and have a
    // quota phrase in the body, matched without regard to case; 399 and 400 mark the edge. The
    // misspelt "Violoation" is matched on purpose of the table, while "quota" alone is not.
    const Case cases[] = {
        {429, "", true},
        {403, "QUOTA VIOLATION", true},
        {400, "Quota Violoation", true},
        {500, "quota exceeded", true},
        {403, "quota", false},
        {403, "", false},
        {200, "quota exceeded", false},
        {399, "quota violation", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_tradier_rate_limited(c.status, c.body), c.expected) << c.status << ' ' << c.body;
    }
}

}  // namespace
}  // namespace kestrune
