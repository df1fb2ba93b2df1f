/*
 * Exercises TradierClient's market-data calls against a local fake broker and a clock that tests
 * move by hand. The fixture points the client at the fake's URLs and collects the symbols of
 * announced quotes. A typical test plants a reply, calls the client, then checks the parsed
 * result, the query string the fake received, or the request count, which tells a cache hit from a
 * new request. A later reply for the same path replaces the earlier one, so the order of steps
 * inside a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market/tradier/tradier_client.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeTradier;
using testing::HttpReply;
using testing::HttpTestServer;

// Expected start dates are counted back from this day; five days, for example, gives 2024-06-10.
constexpr std::int64_t kJune15 = 1'718'463'600'000;  // 2024-06-15 15:00 UTC

class TradierMarketRequestsTest : public ::testing::Test {
protected:
    TradierMarketRequestsTest() {
        client.set_quote_callback([this](const Quote& quote) { announced.push_back(quote.symbol); });
    }

    void reply_json(const std::string& path, std::string body) {
        fake.reply("GET", path, HttpReply::text(200, std::move(body)));
    }
    std::string last_query(const std::string& path) const {
        const auto sent = fake.requests_to(path);
        return sent.empty() ? "<none>" : sent.back().query;
    }

    // Members are built in this order: the client takes its URLs from the fake and is handed the
    // clock, so both must be declared before it.
    FakeTradier fake;
    FakeClock clock{kJune15};
    TradierClient client{FakeTradier::kToken, true,
                         TradierEndpoints{fake.production_url(), fake.sandbox_url(), "wss://127.0.0.1:1"}, clock, clock};
    std::vector<std::string> announced;
};

TEST_F(TradierMarketRequestsTest, QuotesAreCachedAndAnnouncedInReplyOrder) {
    // The ticker with a space is dropped instead of failing the call, and aapl goes out in upper
    // case, so three names become two symbols in the query.
    const auto quotes = client.quotes({"SPY", "aapl", "BAD TICKER"});
    ASSERT_TRUE(quotes.ok()) << quotes.error();
    ASSERT_EQ(quotes.value().size(), 2u);
    EXPECT_EQ(last_query("/markets/quotes"), "symbols=SPY,AAPL&greeks=false");
    EXPECT_EQ(announced, (std::vector<std::string>{"SPY", "AAPL"}));
    const Quote spy = client.cached_quote("SPY");
    EXPECT_EQ(spy.description, "SPDR S&P 500");
    EXPECT_DOUBLE_EQ(spy.bid, 512.33);
    EXPECT_DOUBLE_EQ(spy.average_volume, 74321000);
    EXPECT_EQ(spy.source, "quote");
    EXPECT_EQ(client.cached_quote("MSFT").symbol, "");
}

struct QuotesReplyCase {
    const char* name;
    const char* body;
    std::size_t quotes;
    bool ok;
};

// Valid JSON without quotes, even an array at the root, is a successful empty result, while text
// that does not parse is an error. A lone quote arrives as an object instead of a list and must
// still count as one.
TEST_F(TradierMarketRequestsTest, QuotesReplyShapes) {
    const QuotesReplyCase cases[] = {
        {"null quotes", R"({"quotes":null})", 0, true},
        {"no quotes member", R"({"other":1})", 0, true},
        {"not an object", R"([1,2])", 0, true},
        {"single object", R"({"quotes":{"quote":{"symbol":"ONE","last":3}}})", 1, true},
        {"not JSON", R"({"quotes":{"quote":[)", 0, false},
    };
    for (const auto& c : cases) {
        reply_json("/markets/quotes", c.body);
        const auto quotes = client.quotes({"ONE"});
        EXPECT_EQ(quotes.ok(), c.ok) << c.name;
        if (quotes.ok()) {
            EXPECT_EQ(quotes.value().size(), c.quotes) << c.name;
        } else {
            EXPECT_FALSE(quotes.error().empty()) << c.name;
        }
    }
}

// Quotes are stored and announced one at a time as the reply is read. The numeric symbol 7 stops
// the reading, so GOOD stays in the cache while LATE, though well formed, is neither cached nor
// announced.
TEST_F(TradierMarketRequestsTest, ABadQuoteEndsTheReplyButKeepsTheOnesBefore) {
    reply_json("/markets/quotes", R"({"quotes":{"quote":[{"symbol":"GOOD","last":5},{"symbol":7},{"symbol":"LATE","last":6}]}})");
    const auto quotes = client.quotes({"GOOD", "LATE"});
    EXPECT_FALSE(quotes.ok());
    EXPECT_DOUBLE_EQ(client.cached_quote("GOOD").last, 5);
    EXPECT_EQ(client.cached_quote("LATE").symbol, "");
    EXPECT_EQ(announced, std::vector<std::string>{"GOOD"});
}

struct AnnounceCase {
    double last, bid, ask;
    const char* symbol;
    bool announced;
};

// A quote needs a symbol and either a last price or a positive bid with an ask above it. With last
// at 0, 10/10 fails because the spread is zero, 10/10.01 passes, 10/9 is crossed and 0/5 has no
// bid.
TEST_F(TradierMarketRequestsTest, OnlyQuotesWithAUsablePriceAreAnnounced) {
    const AnnounceCase cases[] = {
        {0, 10, 10, "X", false}, {0, 10, 10.01, "X", true}, {1, 0, 0, "X", true},
        {0, 0, 5, "X", false},   {1, 0, 0, "", false},      {0, 10, 9, "X", false},
    };
    for (const auto& c : cases) {
        announced.clear();
        Quote quote;
        quote.symbol = c.symbol;
        quote.last = c.last;
        quote.bid = c.bid;
        quote.ask = c.ask;
        client.notify_quote(quote);
        EXPECT_EQ(announced.size(), c.announced ? 1u : 0u) << c.last << ' ' << c.bid << ' ' << c.ask;
    }
}

// The callback reads the cache and changes the stream symbols from inside the announcement, so the
// client must store a quote before announcing it and must not hold a non-recursive lock across the
// call.
TEST_F(TradierMarketRequestsTest, TheCallbackMayCallBackIntoTheClient) {
    std::vector<double> seen;
    client.set_quote_callback([&](const Quote& quote) {
        seen.push_back(client.cached_quote(quote.symbol).last);
        client.set_stream_symbols({quote.symbol});
    });
    ASSERT_TRUE(client.quotes({"SPY", "AAPL"}).ok());
    EXPECT_EQ(seen, (std::vector<double>{512.34, 195.87}));
    client.set_quote_callback(nullptr);
    ASSERT_TRUE(client.quotes({"SPY"}).ok());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TradierMarketRequestsTest, LookupAndSearchEncodeTheQueryAndSkipEmptyOnes) {
    EXPECT_TRUE(client.lookup("").value().empty());
    EXPECT_TRUE(client.search("").value().empty());
    EXPECT_EQ(fake.request_count(), 0u);

    const auto found = client.lookup("AAPL");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value().size(), 2u);
    EXPECT_EQ(last_query("/markets/lookup"), "q=AAPL");

    // The typed &indexes=true must stay part of the search text. Encoding & as %26 and = as %3D
    // keeps it from becoming a second parameter beside the client's own indexes=false.
    const auto searched = client.search("apple ~inc&indexes=true");
    ASSERT_TRUE(searched.ok()) << searched.error();
    ASSERT_EQ(searched.value().size(), 1u);
    EXPECT_EQ(searched.value()[0].symbol, "AAPL");
    EXPECT_EQ(last_query("/markets/search"), "q=apple%20%7Einc%26indexes%3Dtrue&indexes=false");
}

TEST_F(TradierMarketRequestsTest, EasyToBorrowNeedsAtLeastOneSymbol) {
    const auto list = client.easy_to_borrow();
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list.value(), (std::vector<std::string>{"SPY", "AAPL"}));
    EXPECT_EQ(last_query("/markets/etb"), "");
    reply_json("/markets/etb", R"({"securities":"null"})");
    EXPECT_EQ(client.easy_to_borrow().error(), "Empty ETB universe");
}

TEST_F(TradierMarketRequestsTest, OptionSnapshotUsesTheNearestExpirationFromToday) {
    // The snapshot takes two requests: the date picked from the first, 2024-06-21 when today is
    // 2024-06-15, goes into the second.
    const auto snapshot = client.option_snapshot("SPY", 510);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_EQ(last_query("/markets/options/expirations"), "symbol=SPY");
    EXPECT_EQ(last_query("/markets/options/chains"), "symbol=SPY&expiration=2024-06-21&greeks=true");
    EXPECT_DOUBLE_EQ(snapshot.value().total_volume, 2000);

    clock.set(1'722'524'400'000);  // 2024-08-01: every expiration has passed
    ASSERT_TRUE(client.option_snapshot("SPY", 510).ok());
    EXPECT_EQ(last_query("/markets/options/chains"), "symbol=SPY&expiration=2024-07-19&greeks=true");

    // A quiet chain: no volume and mid_iv 0, but a usable smv_vol.
    reply_json("/markets/options/chains",
               R"({"options":{"option":[{"symbol":"SPY240719C00510000","option_type":"call","strike":510,)"
               R"("volume":0,"greeks":{"mid_iv":0,"smv_vol":0.21}}]}})");
    const auto quiet = client.option_snapshot("SPY", 510);
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    EXPECT_DOUBLE_EQ(quiet.value().atm_iv, 0.21);

    reply_json("/markets/options/chains", R"({"options":null})");
    EXPECT_EQ(client.option_snapshot("SPY", 510).error(), "Empty option chain");
    // The chain reply is still null at this point, so getting the expirations error shows that
    // this step is checked first.
    reply_json("/markets/options/expirations", R"({"expirations":null})");
    EXPECT_EQ(client.option_snapshot("SPY", 510).error(), "No option expirations");
}

struct IntradayCase {
    const char* interval;
    int days;
    const char* key;
    const char* query;
};

// The day count is cut to the interval's cap before it enters the cache key and the start date:
// tick caps at 5, 2min at 20, 15min at 40. Tick with 10 days is therefore stored under SPY|tick|5
// and starts on 2024-06-10. A count of zero or below leaves start out, while the key keeps the
// number as given.
TEST_F(TradierMarketRequestsTest, IntradayDaysAreCappedByInterval) {
    const IntradayCase cases[] = {
        {"tick", 10, "SPY|tick|5", "symbol=SPY&interval=tick&session_filter=open&start=2024-06-10"},
        {"15min", 60, "SPY|15min|40", "symbol=SPY&interval=15min&session_filter=open&start=2024-05-06"},
        {"5min", 3, "SPY|5min|3", "symbol=SPY&interval=5min&session_filter=open&start=2024-06-12"},
        {"2min", 30, "SPY|2min|20", "symbol=SPY&interval=2min&session_filter=open&start=2024-05-26"},
        {"1min", 0, "SPY|1min|0", "symbol=SPY&interval=1min&session_filter=open"},
        {"1min", -3, "SPY|1min|-3", "symbol=SPY&interval=1min&session_filter=open"},
    };
    for (const auto& c : cases) {
        const auto bars = client.intraday_bars("SPY", c.interval, c.days);
        ASSERT_TRUE(bars.ok()) << bars.error();
        EXPECT_EQ(bars.value().size(), 2u);
        EXPECT_EQ(last_query("/markets/timesales"), c.query);
        EXPECT_TRUE(client.cached_bars(c.key, TradierClient::kIntradayCacheSeconds).has_value()) << c.key;
    }
}

TEST_F(TradierMarketRequestsTest, BarCachesKeepRepeatedRequestsOffTheWire) {
    reply_json("/markets/timesales", R"({"series":null})");
    ASSERT_TRUE(client.intraday_bars("SPY", "1min", 5).value().empty());
    // An age of 20,000 ms still counts as fresh; the single millisecond added further down is what
    // makes the entry stale.
    clock.advance(20'000);
    ASSERT_TRUE(client.intraday_bars("SPY", "1min", 5).value().empty());  // the empty list is cached
    EXPECT_EQ(fake.requests_to("/markets/timesales").size(), 1u);
    clock.advance(1);
    ASSERT_TRUE(client.intraday_bars("SPY", "1min", 5).ok());
    EXPECT_EQ(fake.requests_to("/markets/timesales").size(), 2u);

    // The lower-case request fills the entry that the first SPY request reads, so both spellings
    // must share one cache key. The start lies 500 days before 2024-06-15, and the entry lives
    // 900,000 ms, or fifteen minutes, limit included.
    const auto daily = client.daily_bars("spy");
    ASSERT_TRUE(daily.ok()) << daily.error();
    EXPECT_EQ(daily.value().size(), 2u);
    EXPECT_EQ(last_query("/markets/history"), "symbol=SPY&interval=daily&start=2023-02-01");
    clock.advance(900'000);
    ASSERT_TRUE(client.daily_bars("SPY").ok());
    EXPECT_EQ(fake.requests_to("/markets/history").size(), 1u);
    clock.advance(1);
    ASSERT_TRUE(client.daily_bars("SPY").ok());
    EXPECT_EQ(fake.requests_to("/markets/history").size(), 2u);
}

TEST_F(TradierMarketRequestsTest, UnreadableBarsAreAnErrorAndNotCached) {
    reply_json("/markets/history", R"({"history":{"day":[{"close":)");
    EXPECT_FALSE(client.daily_bars("SPY").ok());
    // Had the failed read been cached, the next call would not reach the fake and the count below
    // would stay at one.
    fake.reply_fixture("GET", "/markets/history", 200, "history.json");
    ASSERT_TRUE(client.daily_bars("SPY").ok());
    EXPECT_EQ(fake.requests_to("/markets/history").size(), 2u);
}

TEST_F(TradierMarketRequestsTest, SymbolsThatAreNotTickersNeverReachTheWire) {
    for (const char* symbol : {"", "SPY&x=1", "../etc", "A B"}) {
        EXPECT_EQ(client.daily_bars(symbol).error(), "Invalid symbol") << symbol;
        EXPECT_EQ(client.intraday_bars(symbol, "1min", 1).error(), "Invalid symbol") << symbol;
        EXPECT_EQ(client.option_expirations(symbol).error(), "Invalid symbol") << symbol;
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(TradierMarketRequestsTest, ClockNeedsAState) {
    const auto market_clock = client.clock();
    ASSERT_TRUE(market_clock.ok()) << market_clock.error();
    EXPECT_EQ(market_clock.value().state, "open");
    EXPECT_EQ(market_clock.value().next_change, "16:00");
    EXPECT_EQ(client.market_state().value(), "open");
    for (const char* body : {"", R"({"clock":{"state":"unknown"}})", R"({"clock":{"state":7}})", "garbage"}) {
        reply_json("/markets/clock", body);
        EXPECT_EQ(client.clock().error(), "Tradier clock missing state") << body;
        EXPECT_EQ(client.market_state().error(), "Tradier clock missing state") << body;
    }
}

TEST_F(TradierMarketRequestsTest, ProbeReportsEndpointStateQuotesAndBars) {
    const auto report = client.probe();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report.value(),
              "live | market=open | quotes=2 | SPY 5m bars=2 | SPY last=512.34 | AAPL last=195.87");
    EXPECT_EQ(last_query("/markets/timesales"),
              "symbol=SPY&interval=5min&session_filter=open&start=2024-05-06");

    // Switching to the sandbox keeps the bars cached by the first probe: timesales now fails, yet
    // the report still shows two bars, as the clock has not moved. A failing market clock turns
    // the state into unknown and adds the closing remark. Prices print with six significant
    // digits, so 1234567.5 becomes 1.23457e+06.
    client.set_credentials(FakeTradier::kToken, false);
    fake.reply("GET", "/markets/clock", FakeTradier::server_error());
    fake.reply("GET", "/markets/timesales", FakeTradier::server_error());
    reply_json("/markets/quotes", R"({"quotes":{"quote":{"symbol":"SPY","last":1234567.5}}})");
    EXPECT_EQ(client.probe().value(),
              "sandbox | market=unknown | quotes=1 | SPY 5m bars=2 | SPY last=1.23457e+06"
              " | scoring last session (market closed)");

    // A refused quotes request ends the probe with an error, unlike the clock failure above, which
    // the report merely notes.
    fake.reply("GET", "/markets/quotes", FakeTradier::unauthorized());
    const Result<std::string> refused = client.probe();
    EXPECT_EQ(refused.error(),
              "127.0.0.1 refused the request: Tradier rejected the token (401). Use the production token, not "
              "sandbox.");
    EXPECT_EQ(refused.code(), ErrorCode::refused);
}

TEST_F(TradierMarketRequestsTest, AProbeThatCannotReachTheHostNamesIt) {
    // Starting a server and stopping it again yields a local address where nothing listens any
    // more. The expected message names the host without its port.
    HttpTestServer gone;
    const std::string closed = gone.base_url();
    gone.stop();
    TradierClient unreachable{FakeTradier::kToken, true, TradierEndpoints{closed, closed, "wss://127.0.0.1:1"}, clock,
                              clock};
    const Result<std::string> report = unreachable.probe();
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.code(), ErrorCode::unreachable);
    EXPECT_EQ(report.error(),
              "127.0.0.1: no connection could be made \u2014 check the network connection or a firewall");
}

}  // namespace
}  // namespace kestrune
