/*
 * Feeds fixture files and small inline JSON bodies to the functions that turn Alpaca replies into
 * quotes, bars and a market clock. No desk or server takes part, so each test covers parsing rules
 * alone: fallbacks for missing prices, fields of the wrong kind, page tokens and session hours.
 * Bars and quotes mostly answer bad input with empty or zero values, while the clock parser
 * reports unreadable JSON as an error. Times in quotes and bars are in milliseconds, but the
 * clock's timestamp is in seconds.
 */
#include "market/alpaca/alpaca_market_replies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/time/time_text.h"
#include "support/fake_alpaca.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::alpaca_fixture;

// Stands for the moment the reply was read. It becomes updated_ms when a snapshot brings no time
// text of its own.
constexpr std::int64_t kReadMs = 1'709'652'700'000;

TEST(AlpacaSnapshot, DocumentedSnapshotReadsIntoAQuote) {
    const json snapshots = json::parse(alpaca_fixture("snapshots.json"));
    const Quote apple = parse_alpaca_snapshot("AAPL", snapshots["AAPL"], kReadMs);
    EXPECT_EQ(apple.symbol, "AAPL");
    EXPECT_EQ(apple.source, "quote");
    EXPECT_DOUBLE_EQ(apple.bid, 170.1);
    EXPECT_DOUBLE_EQ(apple.ask, 170.15);
    EXPECT_DOUBLE_EQ(apple.bid_size, 2);
    EXPECT_DOUBLE_EQ(apple.ask_size, 3);
    EXPECT_DOUBLE_EQ(apple.last, 170.12);
    EXPECT_DOUBLE_EQ(apple.last_size, 100);
    EXPECT_DOUBLE_EQ(apple.volume, 2914551);
    EXPECT_DOUBLE_EQ(apple.average_volume, 81510101);
    EXPECT_EQ(apple.updated_ms, parse_iso8601_ms("2024-03-05T15:31:02.120Z"));

    // No trade price: the mid stands in; a null previous bar leaves 0.
    const Quote microsoft = parse_alpaca_snapshot("MSFT", snapshots["MSFT"], kReadMs);
    // This quote has no trade price, so 402.1 is the midpoint of its bid and ask.
    EXPECT_DOUBLE_EQ(microsoft.last, 402.1);
    EXPECT_DOUBLE_EQ(microsoft.volume, 1'500'000);
    EXPECT_DOUBLE_EQ(microsoft.average_volume, 0);
}

// A usable trade price wins, then the midpoint if both sides are above zero, then whichever side
// is left. Bid 10 and ask 10.2 give 10.1, but bid 0 and ask 10.2 give 10.2, not 5.1.
TEST(AlpacaSnapshot, LastFallsBackToMidThenBidThenAsk) {
    struct Case {
        const char* snapshot;
        double last;
        std::int64_t updated_ms;
    };
    // The time column separates two cases: a missing or numeric "t" takes kReadMs, while text that
    // cannot be parsed gives 0. Prices may arrive as text, and sections of the wrong JSON kind
    // count as absent.
    const Case cases[] = {
        {R"({"latestTrade": {"p": 0}, "latestQuote": {"bp": 10, "ap": 10.2}})", 10.1, kReadMs},
        {R"({"latestQuote": {"bp": 0, "ap": 10.2}})", 10.2, kReadMs},
        {R"({"latestQuote": {"bp": 9.9, "ap": 0}})", 9.9, kReadMs},
        {R"({"latestTrade": {"p": "12.5", "t": 17}})", 12.5, kReadMs},
        {R"({"latestTrade": {"p": 1, "t": "not a time"}})", 1, 0},
        {R"({"latestTrade": [], "latestQuote": "x", "dailyBar": null})", 0, kReadMs},
    };
    for (const Case& c : cases) {
        const Quote quote = parse_alpaca_snapshot("X", json::parse(c.snapshot), kReadMs);
        EXPECT_DOUBLE_EQ(quote.last, c.last) << c.snapshot;
        EXPECT_EQ(quote.updated_ms, c.updated_ms) << c.snapshot;
    }
}

// The "snapshots" member is used only if it is an object. In the second reply it is the number 3,
// so the reply itself is taken as the map.
TEST(AlpacaSnapshot, MapIsTheSnapshotsMemberOrTheReply) {
    const json wrapped = json::parse(R"({"snapshots": {"SPY": {}}})");
    EXPECT_TRUE(alpaca_snapshot_map(wrapped).contains("SPY"));
    const json plain = json::parse(R"({"SPY": {}, "snapshots": 3})");
    EXPECT_TRUE(alpaca_snapshot_map(plain).contains("SPY"));
}

TEST(AlpacaBars, PagesReadSortedWithoutEmptyCloses) {
    const std::vector<Bar> first = parse_alpaca_bars(alpaca_fixture("bars_page1.json"), "AAPL");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_LT(first[0].t_ms, first[1].t_ms);
    EXPECT_DOUBLE_EQ(first[0].open, 170.0);
    EXPECT_DOUBLE_EQ(first[0].volume, 35000);
    EXPECT_EQ(alpaca_next_page_token(alpaca_fixture("bars_page1.json")),
              "QUFQTHxNfDIwMjQtMDMtMDVUMTQ6MzU6MDAuMDAwMDAwMDAwWg==");

    EXPECT_EQ(parse_alpaca_bars(alpaca_fixture("bars_page2.json"), "AAPL").size(), 1u);
    // The last page yields an empty token, which tells the caller to stop paging.
    EXPECT_EQ(alpaca_next_page_token(alpaca_fixture("bars_page2.json")), "");
}

TEST(AlpacaBars, MapFormTimesAndBadInput) {
    // Of SPY's five entries two survive: closes of 0 and -1 and the bare 7 are dropped, and the
    // text "2" reads as a number. The fractional time loses its .9, and the bar with time 0 sorts
    // first although it came second. QQQ's bar must not leak into SPY's result.
    const std::string body = R"({"bars": {"SPY": [{"t": 1700000000123.9, "c": 1}, {"t": true, "c": "2"},
                                                   {"t": 5, "c": 0}, {"c": -1}, 7],
                                           "QQQ": [{"t": 1, "c": 9}]}})";
    const std::vector<Bar> bars = parse_alpaca_bars(body, "SPY");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].t_ms, 0);  // a time of the wrong kind reads as 0
    EXPECT_DOUBLE_EQ(bars[0].close, 2);
    EXPECT_EQ(bars[1].t_ms, 1'700'000'000'123);
    EXPECT_TRUE(parse_alpaca_bars(body, "IWM").empty());
    // Broken JSON, the wrong top-level kind and a close of 1e400, which is beyond the range of a
    // double, all give no bars and no token instead of an exception.
    for (const char* bad : {"", "{", "[]", "null", R"({"bars": 5})", R"({"bars": [{"t": "x", "c": 1e400}]})"}) {
        EXPECT_TRUE(parse_alpaca_bars(bad, "SPY").empty()) << bad;
        EXPECT_EQ(alpaca_next_page_token(bad), "") << bad;
    }
    EXPECT_EQ(alpaca_next_page_token(R"({"next_page_token": 5})"), "");
}

TEST(AlpacaClock, DocumentedOpenClock) {
    const Result<MarketClock> clock = parse_alpaca_clock(alpaca_fixture("clock.json"));
    ASSERT_TRUE(clock.ok()) << clock.error();
    EXPECT_EQ(clock->state, "open");
    EXPECT_EQ(clock->next_state, "closed");
    EXPECT_EQ(clock->date, "2024-03-05");
    EXPECT_EQ(clock->next_change, "2024-03-05T16:00:00-05:00");
    // parse_iso8601_ms() returns milliseconds and the clock keeps seconds, hence the division.
    EXPECT_EQ(clock->timestamp, parse_iso8601_ms("2024-03-05T15:31:02Z") / 1000);
}

TEST(AlpacaClock, PremarketOnlyWithinSixHoursOfTheOpen) {
    struct Case {
        const char* reply;
        const char* state;
        std::int64_t timestamp;
    };
    // 08:00 is 90 minutes before the 09:30 open and counts as premarket, while 03:29 is 6 hours 1
    // minute before it and does not. Without a timestamp the distance is unknown, so the state
    // stays closed. A reply that lacks is_open is also read as closed.
    const Case cases[] = {
        {R"({"timestamp": "2024-03-05T08:00:00-05:00", "is_open": false, "next_open": "2024-03-05T09:30:00-05:00"})",
         "premarket", 1'709'643'600},
        {R"({"timestamp": "2024-03-05T03:29:00-05:00", "is_open": false, "next_open": "2024-03-05T09:30:00-05:00"})",
         "closed", 1'709'627'340},
        {R"({"is_open": false, "next_open": "2024-03-05T09:30:00-05:00"})", "closed", 0},
        {R"({"timestamp": "2024-03-05T10:00:00-05:00", "next_open": "2024-03-06T09:30:00-05:00"})", "closed",
         1'709'650'800},
        {"", "closed", 0},
    };
    for (const Case& c : cases) {
        const Result<MarketClock> clock = parse_alpaca_clock(c.reply);
        ASSERT_TRUE(clock.ok()) << c.reply;
        EXPECT_EQ(clock->state, c.state) << c.reply;
        EXPECT_EQ(clock->next_state, "open") << c.reply;
        EXPECT_EQ(clock->timestamp, c.timestamp) << c.reply;
    }
    EXPECT_EQ(parse_alpaca_clock(R"({"is_open": false})")->date, "");
    // The date is taken from the front of the timestamp text, so it survives even when the rest is
    // not a valid time.
    EXPECT_EQ(parse_alpaca_clock(R"({"timestamp": "2024-03-05 garbage"})")->date, "2024-03-05");
}

// Broken JSON and JSON that is not an object must fail, so that a damaged reply is not mistaken
// for a closed market.
TEST(AlpacaClock, UnreadableReplyIsAnError) {
    for (const char* bad : {"{", "[1]", "null", "\"open\""}) EXPECT_FALSE(parse_alpaca_clock(bad).ok()) << bad;
}

TEST(AlpacaSession, RegularSessionFilterOnStandardAndDaylightDates) {
    struct Case {
        const char* utc;
        bool kept;
    };
    // The session runs from 09:30 up to but not including 16:00 New York time. The opening bar is
    // 14:30 UTC in January and 13:30 UTC in July, so a fixed UTC offset would fail one half of the
    // table.
    const Case cases[] = {
        {"2024-01-10T14:25:00Z", false}, {"2024-01-10T14:30:00Z", true},  // EST: 09:25, 09:30
        {"2024-01-10T20:55:00Z", true},  {"2024-01-10T21:00:00Z", false},  // 15:55, 16:00
        {"2024-07-10T13:25:00Z", false}, {"2024-07-10T13:30:00Z", true},  // EDT: 09:25, 09:30
        {"2024-07-10T19:55:00Z", true},  {"2024-07-10T20:00:00Z", false},  // 15:55, 16:00
    };
    for (const Case& c : cases) {
        Bar bar;
        bar.t_ms = parse_iso8601_ms(c.utc);
        bar.close = 1;
        EXPECT_EQ(alpaca_regular_session_bar(bar), c.kept) << c.utc;
    }
    EXPECT_FALSE(alpaca_regular_session_bar(Bar{}));
}

TEST(AlpacaTimeframe, DeskIntervalsMapToAlpacaTimeframes) {
    EXPECT_EQ(alpaca_timeframe("1min"), "1Min");
    EXPECT_EQ(alpaca_timeframe("1Min"), "1Min");
    EXPECT_EQ(alpaca_timeframe("15min"), "15Min");
    EXPECT_EQ(alpaca_timeframe("15Min"), "15Min");
    EXPECT_EQ(alpaca_timeframe("5min"), "5Min");
    // An unknown interval falls back to five minutes without an error, so a mistyped name still
    // gets bars, only of that size.
    EXPECT_EQ(alpaca_timeframe("weird"), "5Min");
}

}  // namespace
}  // namespace kestrune
