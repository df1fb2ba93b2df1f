/*
 * Checks the market feed one call at a time: quotes go in through on_quote and come out as minute
 * bars, tape, flow, row marks and wakes on a fake host, while history, daily bars and tick files
 * have calls of their own. Two fake clocks drive it and are moved separately. Quote stamps are
 * judged against the wall clock, while the wake, fetch, flush and daily cache limits run on the
 * steady clock. Each test gets a fresh feed, host and temporary folder.
 */
#include "desk/market_feed.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_feed_host.h"
#include "desk/feed_quotes.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeFeedHost;
using testing::TempDir;

constexpr std::int64_t kMondayMorningMs = testing::kFeedMondayMorningMs;
// The market date as a yyyymmdd number, so adding 1 gives Tuesday the 17th.
constexpr std::int32_t kMonday = 20250616;
constexpr auto print = testing::trade_print;

// One bar a minute from 09:30 Eastern.
std::vector<Bar> opening_bars(int count) {
    // The fixed morning time is 10:30 Eastern, sixty minutes after the open.
    const std::int64_t open_ms = kMondayMorningMs - 60 * 60'000;
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) {
        Bar bar;
        bar.t_ms = open_ms + i * 60'000;
        // Bar 0 closes at 100.0 and bar 24, at 09:54, at 102.4. The high sits 0.05 above so that
        // no bar has a zero range.
        bar.open = bar.low = bar.close = 100 + i * 0.1;
        bar.high = bar.close + 0.05;
        bar.volume = 1'000;
        bars.push_back(bar);
    }
    return bars;
}

// Sums over all bars, so a test needn't know which minute a print fell into.
double volume_of(const std::vector<Bar>& bars) {
    double volume = 0;
    for (const Bar& bar : bars) volume += bar.volume;
    return volume;
}

// The feed is declared last because it is built from the clocks, host and folder above it, and
// members are constructed in declaration order.
class MarketFeedTest : public ::testing::Test {
protected:
    // The feed already exists when this body runs, so the clock is set after its construction but
    // before the test's first quote.
    MarketFeedTest() { wall.set(kMondayMorningMs); }

    FakeClock wall;
    FakeClock steady{1'000'000};
    FakeFeedHost host;
    TempDir ticks;
    MarketFeed feed{host, wall, steady, ticks.str() + "/ticks"};
};

TEST_F(MarketFeedTest, TradePrintsBuildMinuteBarsTapeAndRangeBarsOnce) {
    const Quote first = print("tsla", 200, 300, kMondayMorningMs);
    // The pass hands the same stamped print back: one event, counted once.
    for (int fed = 0; fed < 3; ++fed) feed.on_quote(first);
    // 300 and not 900. The print came in as "tsla" and is found under "TSLA".
    EXPECT_DOUBLE_EQ(volume_of(feed.minute_bars("TSLA")), 300);
    const double flow = feed.cvd("TSLA");
    EXPECT_GT(flow, 0);
    // Lookups trim and upper-case the ticker too.
    const FeedReading reading = feed.reading(" tsla ", 200, kMondayMorningMs);
    EXPECT_TRUE(reading.bands.has_value());
    EXPECT_TRUE(reading.flow.has_value());

    // A new print of the same size is a new event.
    feed.on_quote(print("TSLA", 200, 300, kMondayMorningMs + 1));
    EXPECT_DOUBLE_EQ(volume_of(feed.minute_bars("TSLA")), 600);
    // A stamp one millisecond later is enough to make a new event, which adds its volume and its
    // flow again.
    EXPECT_DOUBLE_EQ(feed.cvd("TSLA"), 2 * flow);

    // A quote that is not a print moves the tape but builds no bar.
    Quote quote = print("META", 500, 100, kMondayMorningMs);
    // Only the source differs from the prints above, so it alone decides that no bar is built.
    quote.source = "quote";
    feed.on_quote(quote);
    EXPECT_TRUE(feed.has_tape("META"));
    EXPECT_TRUE(feed.minute_bars("META").empty());
    // Without bars there is nothing to draw bands from, even though the tape exists.
    EXPECT_FALSE(feed.reading("META", 500, kMondayMorningMs).bands.has_value());
}

TEST_F(MarketFeedTest, BadQuotesTouchNothingAndNeverReachTheDesk) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string what;
        Quote quote;
    };
    std::vector<Case> cases = {
        {"no symbol", print("", 10, 1, kMondayMorningMs)},
        {"blank symbol", print("   ", 10, 1, kMondayMorningMs)},
        {"no price", [] {
             // Only the symbol is set: no last, bid or ask to take a price from.
             Quote unpriced;
             unpriced.symbol = "IBM";
             return unpriced;
         }()},
        {"negative price", print("IBM", -5, 1, kMondayMorningMs)},
        {"NaN price", print("IBM", nan, 1, kMondayMorningMs)},
        {"too far ahead", print("IBM", 10, 1, kMondayMorningMs + 2'001)},
        {"too old", print("IBM", 10, 1, kMondayMorningMs - 15'001)},
    };
    // With bid and ask broken too, the feed can't fall back on their midpoint.
    cases.push_back({"NaN everywhere", print("IBM", nan, nan, kMondayMorningMs)});
    cases.back().quote.bid = nan;
    cases.back().quote.ask = nan;
    // Infinity passes a plain greater-than-zero test, so it needs its own case.
    cases.push_back({"infinite price", print("IBM", inf, 1, kMondayMorningMs)});
    cases.back().quote.bid = inf;
    cases.back().quote.ask = inf;
    for (const Case& c : cases) {
        // All cases share one feed, so a quote that leaks through fails from its own case onward,
        // and the first name printed is the culprit.
        feed.on_quote(c.quote);
        EXPECT_FALSE(feed.has_tape("IBM")) << c.what;
        EXPECT_TRUE(feed.minute_bars("IBM").empty()) << c.what;
    }
    // The loop looks only at IBM; this also catches the two cases without a usable symbol.
    EXPECT_TRUE(host.marks().empty());
    EXPECT_EQ(host.wakes(), 0);
}

TEST_F(MarketFeedTest, EachQuoteMarksTheDeskRowAtItsPriceUnderItsNormalName) {
    Quote quote;
    quote.symbol = " aapl";
    // There is no last price, so the mark is the midpoint: (10.00 + 10.02) / 2 = 10.01.
    quote.bid = 10.00;
    quote.ask = 10.02;
    feed.on_quote(quote);
    const std::vector<FakeFeedHost::Mark> marks = host.marks();
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ(marks[0].ticker, "AAPL");
    EXPECT_DOUBLE_EQ(marks[0].price, 10.01);
}

TEST_F(MarketFeedTest, AnUnstampedRestQuoteMarksTheRowEachTimeItIsFed) {
    // REST quotes carry no stamp: two alike are two reads, not one event fed again.
    Quote rest;
    rest.symbol = "IBM";
    rest.last = 101;
    feed.on_quote(rest);
    feed.on_quote(rest);
    std::vector<FakeFeedHost::Mark> marks = host.marks();
    ASSERT_EQ(marks.size(), 2U);
    for (const FakeFeedHost::Mark& mark : marks) {
        EXPECT_EQ(mark.ticker, "IBM");
        EXPECT_DOUBLE_EQ(mark.price, 101);
    }
    // A stamped quote fed again is the same event and marks once.
    const Quote stamped = print("IBM", 102, 0, kMondayMorningMs);
    feed.on_quote(stamped);
    feed.on_quote(stamped);
    marks = host.marks();
    // Two marks from the unstamped quote plus one from the stamped pair. The stamped print has
    // size 0 and still marks its price.
    ASSERT_EQ(marks.size(), 3U);
    EXPECT_DOUBLE_EQ(marks.back().price, 102);
}

TEST_F(MarketFeedTest, AMinuteCloseDropsTheCachedSeriesWakesAndMarksTheTickerHot) {
    // 25 bars, 09:30 to 09:54, clear the minimum of twenty for a series.
    feed.seed_minutes("SPY", opening_bars(25), kMonday);
    bool hydrated = false;
    std::size_t count = 0;
    std::int64_t last_print = 0;
    const auto built = feed.hydrated_history("SPY", kMonday, kMondayMorningMs, hydrated, count, last_print);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(hydrated);
    EXPECT_EQ(count, 25U);
    // Unchanged bars in the same minute: the same series, not a rebuild.
    EXPECT_EQ(feed.hydrated_history("SPY", kMonday, kMondayMorningMs, hydrated, count, last_print), built);
    EXPECT_EQ(feed.trigger_cache_size(), 1U);

    // A ticker without a waking row wakes nobody until its minute closes.
    feed.on_quote(print("SPY", 102, 10, kMondayMorningMs));
    EXPECT_EQ(feed.trigger_cache_size(), 1U);
    EXPECT_EQ(host.wakes(), 0);
    EXPECT_FALSE(feed.hot("SPY"));

    // The clock moves with the stamp; otherwise the next print would lie 60 seconds ahead and be
    // refused.
    wall.advance(60'000);
    // The first print of 10:31 is what closes the 10:30 bar.
    feed.on_quote(print("SPY", 102.1, 10, kMondayMorningMs + 60'000));
    EXPECT_EQ(feed.trigger_cache_size(), 0U);
    EXPECT_EQ(host.wakes(), 1);
    EXPECT_TRUE(feed.hot("SPY"));
    EXPECT_EQ(feed.hot_since_ms("SPY"), kMondayMorningMs + 60'000);
    EXPECT_EQ(feed.hot_tickers(), std::vector<std::string>{"SPY"});

    // The pass's REST fetch takes the hot mark away.
    feed.mark_rest_fetch("SPY");
    EXPECT_FALSE(feed.hot("SPY"));
    EXPECT_TRUE(feed.hot_tickers().empty());
}

TEST_F(MarketFeedTest, AWakingRowWakesAtMostOncePer350Ms) {
    host.add_waking_row("AAPL");
    feed.on_quote(print("AAPL", 190, 0, kMondayMorningMs));
    EXPECT_EQ(host.wakes(), 1);
    // Only the steady clock moves here. The stamps still step by a millisecond, so no quote is
    // dropped as a repeat.
    steady.advance(349);
    feed.on_quote(print("AAPL", 190.01, 0, kMondayMorningMs + 1));
    EXPECT_EQ(host.wakes(), 1);
    // The gap runs from the last wake, not from the last quote: the one held back at 349 ms
    // doesn't restart it.
    steady.advance(1);
    feed.on_quote(print("AAPL", 190.02, 0, kMondayMorningMs + 2));
    EXPECT_EQ(host.wakes(), 2);
    // A quiet ticker never does.
    feed.on_quote(print("MSFT", 400, 0, kMondayMorningMs));
    EXPECT_EQ(host.wakes(), 2);
}

TEST_F(MarketFeedTest, HistoryQueueTakesEachUnhydratedTickerOncePerDay) {
    host.set_history("AAA", opening_bars(30));
    feed.seed_minutes("DONE", opening_bars(30), kMonday);
    // "aaa" and "AAA" are one ticker, the blank is dropped and DONE already has its bars for the
    // day.
    feed.enqueue_history({"aaa", "AAA", " ", "DONE", "BBB"}, kMonday);
    EXPECT_EQ(feed.history_queue_size(), 2U);  // AAA and BBB
    feed.enqueue_history({"AAA"}, 0);
    // A date of 0 is not taken as a new day; that would have restarted the queue with AAA alone.
    EXPECT_EQ(feed.history_queue_size(), 2U);

    feed.drain_history(kMonday);
    EXPECT_EQ(feed.history_queue_size(), 0U);
    // Asked in the order queued. The host has no history for BBB, so that request fails.
    EXPECT_EQ(host.history_asked(), (std::vector<std::string>{"AAA", "BBB"}));
    // AAA is hydrated and never asked again; BBB's failed request leaves it
    // to be queued again.
    feed.enqueue_history({"AAA", "BBB"}, kMonday);
    EXPECT_EQ(feed.history_queue_size(), 1U);
    bool hydrated = false;
    std::size_t count = 0;
    std::int64_t last_print = 0;
    EXPECT_NE(feed.hydrated_history("AAA", kMonday, kMondayMorningMs, hydrated, count, last_print), nullptr);
    EXPECT_TRUE(hydrated);
    EXPECT_EQ(count, 30U);

    // A new market date starts a new queue.
    feed.enqueue_history({"CCC"}, kMonday + 1);
    // BBB was still waiting from Monday; a size of 1 shows it was dropped with the old date.
    EXPECT_EQ(feed.history_queue_size(), 1U);
}

TEST_F(MarketFeedTest, DrainFetchesAtMostFourTickersAPass) {
    std::vector<std::string> tickers;
    for (int i = 0; i < 6; ++i) tickers.push_back("T" + std::to_string(i));
    feed.enqueue_history(tickers, kMonday);
    feed.drain_history(kMonday);
    // The host has no history for these tickers, so failed requests use up the four as well. Of
    // six queued, two wait for the next pass.
    EXPECT_EQ(host.history_asked().size(), MarketFeed::kHistoryPerPass);
    EXPECT_EQ(feed.history_queue_size(), tickers.size() - MarketFeed::kHistoryPerPass);
}

TEST_F(MarketFeedTest, HydratedHistoryNeedsTwentyBars) {
    // The outputs start with wrong values, which proves the call writes them even when it returns
    // null.
    bool hydrated = true;
    std::size_t count = 9;
    std::int64_t last_print = 9;
    EXPECT_EQ(feed.hydrated_history("SPY", kMonday, kMondayMorningMs, hydrated, count, last_print), nullptr);
    EXPECT_FALSE(hydrated);
    EXPECT_EQ(count, 0U);
    feed.seed_minutes("SPY", opening_bars(19), kMonday);
    EXPECT_EQ(feed.hydrated_history("SPY", kMonday, kMondayMorningMs, hydrated, count, last_print), nullptr);
    // One bar short: no series, but the count still tells the caller how many there are.
    EXPECT_EQ(count, 19U);
    EXPECT_EQ(feed.trigger_cache_size(), 0U);
    feed.seed_minutes("SPY", opening_bars(20), kMonday);
    EXPECT_NE(feed.hydrated_history("SPY", kMonday, kMondayMorningMs, hydrated, count, last_print), nullptr);
    // Seeded for another day: not hydrated for this one.
    EXPECT_NE(feed.hydrated_history("SPY", kMonday + 1, kMondayMorningMs, hydrated, count, last_print), nullptr);
    // A series can come back with hydrated false, so callers have to read the flag and not just
    // test the pointer.
    EXPECT_FALSE(hydrated);
}

TEST_F(MarketFeedTest, RestFetchIsDueByRefreshClass) {
    struct Case {
        int refresh_class;
        std::int64_t gap_ms;
    };
    // Each class gets its own ticker, so neither case sees the other's fetch.
    for (const Case& c : {Case{1, 5'000}, Case{2, 45'000}}) {
        const std::string ticker = "T" + std::to_string(c.refresh_class);
        // A ticker that was never fetched is due at once.
        EXPECT_TRUE(feed.rest_fetch_due(ticker, c.refresh_class, false));
        feed.mark_rest_fetch(ticker);
        steady.advance(c.gap_ms - 1);
        EXPECT_FALSE(feed.rest_fetch_due(ticker, c.refresh_class, false));
        // Within the gap, a hot ticker is due anyway, and so is refresh class 0 on the next line.
        EXPECT_TRUE(feed.rest_fetch_due(ticker, c.refresh_class, true));
        EXPECT_TRUE(feed.rest_fetch_due(ticker, 0, false));
        steady.advance(1);
        EXPECT_TRUE(feed.rest_fetch_due(ticker, c.refresh_class, false));
    }
}

TEST_F(MarketFeedTest, DailyCacheServesFullSeriesForFifteenMinutes) {
    constexpr std::int64_t kMaxAge = 15 * 60'000;
    const auto bars = [](int n) { return std::make_shared<const std::vector<Bar>>(opening_bars(n)); };
    // Age counts from this call and not from clock zero: the steady clock starts at 1,000,000 ms,
    // already past the limit of 900,000.
    feed.keep_daily("FULL", DailyCacheEntry{{}, bars(20), 0});
    feed.keep_daily("SHORT", DailyCacheEntry{{}, bars(19), 0});
    EXPECT_EQ(feed.daily_cache_size(), 2U);
    // SHORT is stored and counted in the size, yet not served, because it has fewer than twenty
    // bars.
    EXPECT_FALSE(feed.daily_cached("SHORT", kMaxAge).has_value());
    EXPECT_FALSE(feed.daily_cached("NONE", kMaxAge).has_value());
    steady.advance(kMaxAge - 1);
    const std::optional<DailyCacheEntry> kept = feed.daily_cached("FULL", kMaxAge);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->bars->size(), 20U);
    // Served at an age of 899,999 ms and gone at exactly 900,000.
    steady.advance(1);
    EXPECT_FALSE(feed.daily_cached("FULL", kMaxAge).has_value());
}

TEST_F(MarketFeedTest, TicksAreRecordedOnlyWhenTheDeskRecordsThem) {
    const std::filesystem::path folder = ticks.path() / "ticks";
    const auto files = [&folder] {
        int n = 0;
        // The folder may not exist before the first write, and the iterator would throw on a
        // missing one.
        if (!std::filesystem::exists(folder)) return 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) n += entry.is_regular_file();
        return n;
    };
    feed.on_quote(print("AAPL", 190, 5, kMondayMorningMs));
    // Writes nothing, yet still starts the 30-second throttle that holds back the next flush.
    feed.flush_ticks();
    EXPECT_EQ(files(), 0);

    host.set_record_ticks(true);
    feed.on_quote(print("AAPL", 190.5, 5, kMondayMorningMs + 1));
    // The flush throttles itself: the first one stands for the next 30 s.
    feed.flush_ticks();
    EXPECT_EQ(files(), 0);
    // The held tick is not lost: it reaches the disk once the throttle has run out.
    steady.advance(30'001);
    feed.flush_ticks();
    EXPECT_GT(files(), 0);
}

}  // namespace
}  // namespace kestrune
