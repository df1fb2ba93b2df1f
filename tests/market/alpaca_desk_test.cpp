/*
 * Drives an AlpacaDesk against fake paper, live and data hosts and checks both what it returns and
 * which requests it sent. The fixture builds the desk on the fakes' endpoints and a fake clock, so
 * rate limits, cache ages and date ranges come out exact. A test usually sets canned replies with
 * route() or set_bar_pages(), calls the desk, then compares the result, the error text or the
 * recorded requests. The desk starts as a paper account on the IEX feed, and tests that need
 * another setup call set_credentials() again.
 */
#include "market/alpaca/alpaca_desk.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::alpaca_fixture;
using testing::FakeAlpaca;
using testing::FakeClock;
using testing::HttpReply;
using testing::RecordedRequest;

// GoogleTest builds a new fixture for each test, so routes, cached quotes and bars, request counts
// and slept time do not carry over from one test to the next.
class AlpacaDeskTest : public ::testing::Test {
protected:
    // The same fake clock fills both clock parameters, so the time the desk reads and the sleeps
    // it asks for stay in step. In set_credentials() the third argument picks paper over live and
    // the fourth picks SIP over IEX.
    AlpacaDeskTest() : desk(fake.endpoints(), clock, clock) {
        desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    }

    std::vector<RecordedRequest> data_requests() { return fake.data().requests(); }

    // Members are built in declaration order and destroyed in reverse. The desk is constructed
    // from fake and clock, so it has to stay below them.
    FakeAlpaca fake;
    // Expected query strings further down are worked out from this instant, such as
    // end=2024-03-05T15%3A31%3A02Z, so changing it means changing them too.
    FakeClock clock{1'709'652'662'000};  // 2024-03-05 15:31:02 UTC
    AlpacaDesk desk;
};

// Cuts the still-encoded symbol list out of a recorded query, which must contain "symbols=". The 8
// is the length of that prefix. If no '&' follows, find() gives npos and substr() simply runs to
// the end, so "symbols=SPY" yields "SPY".
std::string symbols_param(const RecordedRequest& request) {
    const std::size_t start = request.query.find("symbols=") + 8;
    return request.query.substr(start, request.query.find('&', start) - start);
}

// The credentials check has to come before both the rate limiter and the HTTP call. That is why
// the window count and the paper host's request count are each expected to stay at 0.
TEST_F(AlpacaDeskTest, MissingKeyOrSecretSendsNothingAndUsesNoSlot) {
    desk.set_credentials(FakeAlpaca::kKeyId, "", true, false);
    const Result<std::string> reply = desk.request(false, "GET", "/v2/account", "", "");
    EXPECT_EQ(reply.error(), "Paste an Alpaca API Key ID and API Secret");
    EXPECT_FALSE(desk.balances().ok());
    EXPECT_EQ(desk.requests_in_window(), 0);
    EXPECT_EQ(fake.paper().request_count(), 0u);
    EXPECT_FALSE(desk.has_credentials());
}

// The GET has no body and must carry no Content-Type, while the PATCH has one and must declare
// JSON. Both calls count towards the same rate window, hence 2 at the end.
TEST_F(AlpacaDeskTest, HeadersCarryTheKeysAndContentTypeOnlyWithABody) {
    ASSERT_TRUE(desk.request(false, "GET", "/v2/account", "", "").ok());
    fake.paper().route("PATCH", "/v2/orders/abc", HttpReply::text(200, "{}"));
    ASSERT_TRUE(desk.request(false, "PATCH", "/v2/orders/abc", "", R"({"stop_price":"1.00"})").ok());

    const std::vector<RecordedRequest> sent = fake.paper().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("APCA-API-KEY-ID"), std::string(FakeAlpaca::kKeyId));
    EXPECT_TRUE(sent[0].header("APCA-API-SECRET-KEY") == std::string(FakeAlpaca::kSecret));  // never printed
    EXPECT_EQ(sent[0].header("Accept"), std::string("application/json"));
    EXPECT_FALSE(sent[0].header("Content-Type").has_value());
    EXPECT_EQ(sent[1].header("Content-Type"), std::string("application/json"));
    EXPECT_EQ(sent[1].body, R"({"stop_price":"1.00"})");
    EXPECT_EQ(desk.requests_in_window(), 2);
}

// The first argument of request() sends the call to the data host. Otherwise the paper flag of the
// latest set_credentials() decides, so after the switch balances() reaches the live host and paper
// sees nothing.
TEST_F(AlpacaDeskTest, HostFollowsTheAccountKindAndDataFlag) {
    ASSERT_TRUE(desk.request(true, "GET", "/v2/stocks/snapshots", "symbols=SPY", "").ok());
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, false, false);
    ASSERT_TRUE(desk.balances().ok());
    EXPECT_EQ(fake.data().request_count(), 1u);
    EXPECT_EQ(fake.live().request_count(), 1u);
    EXPECT_EQ(fake.paper().request_count(), 0u);
}

// A 401 gets its own wording in place of the general status message, and the account kind in it
// follows the flag passed to set_credentials().
TEST_F(AlpacaDeskTest, RejectedKeyNamesTheAccountKind) {
    desk.set_credentials("PKWRONG", "wrong-secret", true, false);
    EXPECT_EQ(desk.balances().error(),
              "Alpaca rejected the key (401). Account is set to Paper. Paper and live keys are different.");
    desk.set_credentials("AKWRONG", "wrong-secret", false, false);
    EXPECT_EQ(desk.balances().error(),
              "Alpaca rejected the key (401). Account is set to Live. Paper and live keys are different.");
}

// probe() puts the name of the refusing host in front of the text that balances() gives for the
// same 401, and reports the refused code so callers need not match on the message.
TEST_F(AlpacaDeskTest, AProbeWithARejectedKeyNamesTheHostThatRefusedIt) {
    desk.set_credentials("PKWRONG", "wrong-secret", true, false);
    const Result<std::string> probe = desk.probe();
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.code(), ErrorCode::refused);
    EXPECT_EQ(probe.error(),
              "127.0.0.1 refused the request: Alpaca rejected the key (401). Account is set to Paper. Paper and "
              "live keys are different.");
}

TEST_F(AlpacaDeskTest, OtherStatusesNameTheHostAndCutTheBody) {
    const std::string host = alpaca_host_name(fake.paper().base_url());
    // 280 is the longest body quoted in an error. A body of exactly 280 characters passes whole
    // and one of 500 is cut to 280, with no mark added, so both lengths expect the same message.
    for (const std::size_t length : {280u, 500u}) {
        fake.paper().route("GET", "/v2/account", HttpReply::text(404, std::string(length, 'x')));
        EXPECT_EQ(desk.balances().error(), "Alpaca HTTP 404 on " + host + ": " + std::string(280, 'x'));
    }
    // A 429 takes the same general path as the 404 and comes back to the caller as an error.
    fake.paper().route("GET", "/v2/account", HttpReply::text(429, "too many"));
    EXPECT_EQ(desk.balances().error(), "Alpaca HTTP 429 on " + host + ": too many");
}

// With no HTTP reply there is no status to describe, so the transport's text comes through without
// the host prefix that status errors get. Endpoints are given at construction, which is why this
// test needs a desk of its own.
TEST_F(AlpacaDeskTest, TransportFailurePassesUnchanged) {
    AlpacaEndpoints closed = fake.endpoints();
    closed.paper_trading = "http://127.0.0.1:1";
    AlpacaDesk unreachable(closed, clock, clock);
    unreachable.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    EXPECT_EQ(unreachable.balances().error(), "HTTP send/receive failed");
}

// The new cap, label and feed must apply as soon as set_credentials() returns, before any request
// is made.
TEST_F(AlpacaDeskTest, SipCredentialsRaiseTheCapAndRelabelTheStream) {
    EXPECT_EQ(desk.cap_per_minute(), 150);
    EXPECT_EQ(desk.stream_status(), "IEX (free tier) stream idle");
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, true);
    EXPECT_EQ(desk.cap_per_minute(), 10'000);
    EXPECT_EQ(desk.stream_status(), "SIP (Alpaca Pro) stream idle");
    EXPECT_EQ(desk.feed(), "sip");
}

// The first kIexCap requests share one fake instant and fit without waiting. The next has to wait
// until they leave the one-minute window, which is exactly 60'000 ms because no time has passed in
// between.
TEST_F(AlpacaDeskTest, FullWindowWaitsOnTheInjectedClock) {
    for (int i = 0; i < AlpacaDesk::kIexCap; ++i) ASSERT_TRUE(desk.request(false, "GET", "/v2/clock", "", "").ok());
    EXPECT_EQ(clock.total_slept_ms(), 0);
    ASSERT_TRUE(desk.request(false, "GET", "/v2/clock", "", "").ok());
    EXPECT_EQ(clock.total_slept_ms(), 60'000);
}

TEST_F(AlpacaDeskTest, QuotesTravelInBatchesOfFiftyWithEncodedCommas) {
    std::vector<std::string> symbols;
    for (int i = 0; i < 120; ++i) symbols.push_back("S" + std::to_string(i));
    const Result<std::vector<Quote>> quotes = desk.quotes(symbols);
    ASSERT_TRUE(quotes.ok()) << quotes.error();
    EXPECT_EQ(quotes->size(), 120u);

    const std::vector<RecordedRequest> sent = data_requests();
    ASSERT_EQ(sent.size(), 3u);
    // 120 symbols split as 50 + 50 + 20, which makes three requests in the order the symbols were
    // given.
    const std::size_t expected_sizes[] = {50, 50, 20};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].path, "/v2/stocks/snapshots");
        const std::string list = symbols_param(sent[i]);
        EXPECT_EQ(list.find(','), std::string::npos);
        // Starts at 1 because n symbols are joined by n - 1 separators: 49 "%2C" marks mean 50
        // symbols.
        std::size_t count = 1;
        for (std::size_t at = list.find("%2C"); at != std::string::npos; at = list.find("%2C", at + 1)) ++count;
        EXPECT_EQ(count, expected_sizes[i]);
        EXPECT_NE(sent[i].query.find("&feed=iex"), std::string::npos);
    }
    // Nine characters cover "S0", "%2C", "S1" and the start of the next separator, which shows
    // that the input order is kept.
    EXPECT_EQ(symbols_param(sent[0]).substr(0, 9), "S0%2CS1%2");
}

// An HTTP error and a body that is not JSON both fail the call. Valid JSON of the wrong shape,
// such as [1,2], counts as a reply without quotes and gives an empty success.
TEST_F(AlpacaDeskTest, FailedBatchFailsTheWholeCall) {
    fake.data().route("GET", "/v2/stocks/snapshots", HttpReply::text(500, "boom"));
    EXPECT_EQ(desk.quotes({"SPY"}).error(),
              "Alpaca HTTP 500 on " + alpaca_host_name(fake.data().base_url()) + ": boom");
    fake.data().route("GET", "/v2/stocks/snapshots", HttpReply::text(200, "{not json"));
    EXPECT_FALSE(desk.quotes({"SPY"}).ok());
    fake.data().route("GET", "/v2/stocks/snapshots", HttpReply::text(200, "[1,2]"));
    const Result<std::vector<Quote>> odd = desk.quotes({"SPY"});
    ASSERT_TRUE(odd.ok());
    EXPECT_TRUE(odd->empty());
}

// Unusable symbols are dropped, not reported. When none is left the call succeeds with an empty
// list and no request goes out.
TEST_F(AlpacaDeskTest, EmptyOrUnsafeSymbolsSendNothing) {
    EXPECT_TRUE(desk.quotes({}).value().empty());
    EXPECT_TRUE(desk.quotes({"../x", ""}).value().empty());
    EXPECT_EQ(fake.data().request_count(), 0u);
}

TEST_F(AlpacaDeskTest, MergeKeepsNonZeroFieldsAndCallsBackOnlyWithAPrice) {
    std::vector<Quote> announced;
    desk.set_quote_callback([&](const Quote& q) { announced.push_back(q); });

    Quote first;
    first.symbol = "AAPL";
    first.bid = 10;
    first.ask = 10.2;
    first.volume = 500;
    first.source = "quote";
    first.updated_ms = 5;
    desk.merge_quote(first);
    ASSERT_EQ(announced.size(), 1u);  // bid below ask is enough

    // Only the ask is set. The zero bid, volume and time and the blank source must leave the
    // cached 10, 500, 5 and "quote" alone, while the ask moves from 10.2 to 10.5.
    Quote zeros;
    zeros.symbol = "AAPL";
    zeros.ask = 10.5;
    desk.merge_quote(zeros);
    const Quote merged = desk.cached_quote("AAPL");
    EXPECT_DOUBLE_EQ(merged.bid, 10);
    EXPECT_DOUBLE_EQ(merged.ask, 10.5);
    EXPECT_DOUBLE_EQ(merged.volume, 500);
    EXPECT_EQ(merged.source, "quote");
    EXPECT_EQ(merged.updated_ms, 5);
    EXPECT_EQ(announced.size(), 2u);

    Quote crossed;  // no last and a bid not below the ask: not announced
    crossed.symbol = "MSFT";
    crossed.bid = 5;
    crossed.ask = 4;
    desk.merge_quote(crossed);
    // A quote without a symbol has no cache key, so it is neither stored nor announced even though
    // it has a last price.
    Quote nameless;
    nameless.last = 3;
    desk.merge_quote(nameless);
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_EQ(desk.cached_quote("").symbol, "");
    // Looking up a symbol that was never merged gives a blank quote, not an error.
    EXPECT_EQ(desk.cached_quote("NEVER").bid, 0);
}

// The returned list holds the values of this reply alone, while the cache also keeps older
// non-zero fields. For MSFT the reply has no average volume, so the caller sees 0 and the cache
// still holds 77, but last moves from 399 to 402.1.
TEST_F(AlpacaDeskTest, QuotesReturnWhatWasReadAndMergeIntoTheCache) {
    Quote earlier;
    earlier.symbol = "MSFT";
    earlier.last = 399;
    earlier.average_volume = 77;
    desk.merge_quote(earlier);

    const Result<std::vector<Quote>> quotes = desk.quotes({"AAPL", "MSFT"});
    ASSERT_TRUE(quotes.ok());
    ASSERT_EQ(quotes->size(), 2u);
    EXPECT_DOUBLE_EQ(quotes.value()[1].average_volume, 0);  // as read
    EXPECT_DOUBLE_EQ(desk.cached_quote("MSFT").average_volume, 77);  // zero did not overwrite
    EXPECT_DOUBLE_EQ(desk.cached_quote("MSFT").last, 402.1);
    EXPECT_DOUBLE_EQ(desk.cached_quote("AAPL").last, 170.12);
}

TEST_F(AlpacaDeskTest, BarsPageUntilANullTokenAndAreCached) {
    const Result<std::vector<Bar>> bars = desk.bars("AAPL", "5Min", 5);
    ASSERT_TRUE(bars.ok()) << bars.error();
    EXPECT_EQ(bars->size(), 3u);
    EXPECT_TRUE(std::is_sorted(bars->begin(), bars->end(), [](const Bar& a, const Bar& b) { return a.t_ms < b.t_ms; }));
    std::vector<RecordedRequest> sent = data_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/v2/stocks/AAPL/bars");
    // Five days back from 5 March 2024 is 29 February, since 2024 is a leap year. The start is a
    // plain date, the end is the clock's current time with its colons encoded.
    EXPECT_EQ(sent[0].query,
              "timeframe=5Min&start=2024-02-29&end=2024-03-05T15%3A31%3A02Z&limit=10000&adjustment=split&feed=iex");
    // 18 is the length of "&page_token=page-1", so the token must be the last parameter of the
    // second page's query.
    EXPECT_EQ(sent[1].query.substr(sent[1].query.size() - 18), "&page_token=page-1");

    // Bars are still served from the cache at an age of exactly 45'000 ms. One millisecond more
    // fetches both pages again, taking the count from 2 to 4.
    clock.advance(45'000);
    ASSERT_TRUE(desk.bars("AAPL", "5Min", 5).ok());
    EXPECT_EQ(fake.data().request_count(), 2u);
    clock.advance(1);
    ASSERT_TRUE(desk.bars("AAPL", "5Min", 5).ok());
    EXPECT_EQ(fake.data().request_count(), 4u);
}

// Eight pages are on offer, but the desk stops after six requests and returns the bars it has as a
// success, so a long range can come back shortened without an error.
TEST_F(AlpacaDeskTest, PagingStopsAfterSixPages) {
    std::vector<std::string> pages(8, alpaca_fixture("bars_page1.json"));
    fake.set_bar_pages("SPY", pages);
    ASSERT_TRUE(desk.bars("SPY", "1Day", 30).ok());
    EXPECT_EQ(fake.data().request_count(), 6u);
}

// Zero days is raised to one for the query, so both calls start on 2024-03-04. The cache goes by
// the number as passed: each call fetches its own two pages, giving four requests where a shared
// entry would give two.
TEST_F(AlpacaDeskTest, ZeroDaysAsksForOneDayButIsCachedApart) {
    ASSERT_TRUE(desk.bars("AAPL", "1Day", 0).ok());
    ASSERT_TRUE(desk.bars("AAPL", "1Day", 1).ok());
    const std::vector<RecordedRequest> sent = data_requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].query, sent[2].query);
    EXPECT_NE(sent[0].query.find("start=2024-03-04"), std::string::npos);
}

// The second call must send a request again, which shows that the failure was not cached. Because
// bars() puts the symbol in the URL path, a bad one is an error here, unlike in quotes(), which
// skips it.
TEST_F(AlpacaDeskTest, FailedPageFailsTheCallAndCachesNothing) {
    fake.data().route("GET", "/v2/stocks/MSFT/bars", HttpReply::text(403, "forbidden"));
    EXPECT_FALSE(desk.bars("MSFT", "1Day", 10).ok());
    EXPECT_FALSE(desk.bars("MSFT", "1Day", 10).ok());
    EXPECT_EQ(fake.data().request_count(), 2u);
    EXPECT_EQ(desk.bars("../../v2/account", "1Day", 10).error(), "Invalid symbol");
}

TEST_F(AlpacaDeskTest, IntradayKeepsTheRegularSession) {
    const Result<std::vector<Bar>> bars = desk.intraday_bars("AAPL", "5min", 5);
    ASSERT_TRUE(bars.ok());
    ASSERT_EQ(bars->size(), 3u);  // the fixture's bars all lie between 09:30 and 09:45 Eastern
    // New York is at UTC-5 on this date, so the bars fall at 09:25, 16:00 and 15:55. Only 15:55
    // lies in the session, and the bar with time 0 is dropped as well.
    fake.set_bar_pages("SPY", {R"({"bars":[{"t":"2024-03-05T14:25:00Z","c":1},{"t":"2024-03-05T21:00:00Z","c":1},
                                          {"t":"2024-03-05T20:55:00Z","c":1},{"t":0,"c":1}]})"});
    const Result<std::vector<Bar>> spy = desk.intraday_bars("SPY", "15min", 1);
    ASSERT_TRUE(spy.ok());
    ASSERT_EQ(spy->size(), 1u);
    EXPECT_NE(data_requests().back().query.find("timeframe=15Min"), std::string::npos);
}

// At 08:00 the open is 90 minutes away, so the closed market reads as premarket. The next change
// is then next_open, not next_close.
TEST_F(AlpacaDeskTest, ClockReadsThePremarket) {
    fake.paper().route("GET", "/v2/clock",
                       HttpReply::text(200, R"({"timestamp":"2024-03-05T08:00:00-05:00","is_open":false,
                                                "next_open":"2024-03-05T09:30:00-05:00",
                                                "next_close":"2024-03-05T16:00:00-05:00"})"));
    const Result<MarketClock> clock_reply = desk.clock();
    ASSERT_TRUE(clock_reply.ok());
    EXPECT_EQ(clock_reply->state, "premarket");
    EXPECT_EQ(clock_reply->next_change, "2024-03-05T09:30:00-05:00");
}

TEST_F(AlpacaDeskTest, ProbeDescribesTheConnection) {
    fake.set_bar_pages("SPY", {alpaca_fixture("bars_page1.json")});
    Result<std::string> line = desk.probe();
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.value(), "Alpaca paper | IEX (free tier) | market=open | quotes=2 | SPY 5m bars=2");

    fake.paper().route("GET", "/v2/clock", HttpReply::text(200, R"({"is_open":false})"));
    fake.data().route("GET", "/v2/stocks/SPY/bars", HttpReply::text(500, "down"));
    // The first probe's SPY bars are cached for 45 seconds. Without this step the second probe
    // would reuse them and never meet the 500 reply.
    clock.advance(60'000);
    line = desk.probe();
    ASSERT_TRUE(line.ok());
    // Failed bars only lower the count to 0 and the probe still succeeds, unlike a rejected key.
    // The clock reply has no times, so the state is closed, not premarket, and the last-session
    // note is added.
    EXPECT_EQ(line.value(),
              "Alpaca paper | IEX (free tier) | market=closed | quotes=2 | SPY 5m bars=0"
              " | scoring last session (market closed)");
    EXPECT_EQ(desk.option_snapshot().error(), "Alpaca market data has no options tape");
}

}  // namespace
}  // namespace kestrune
