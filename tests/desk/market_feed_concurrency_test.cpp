/*
 * Feeds one MarketFeed from two stream threads while a worker thread runs its queue, cache,
 * throttle and read calls against the same tickers. An atomic count of running streams keeps the
 * worker looping until both are done, and leaving the inner scope joins all the threads. Only then
 * are volumes and desk marks totalled, so a lost or doubled print shows up as a wrong sum.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_feed_host.h"
#include "desk/feed_quotes.h"
#include "desk/market_feed.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeFeedHost;
using testing::TempDir;

constexpr std::int64_t kMondayMorningMs = testing::kFeedMondayMorningMs;
constexpr std::int32_t kMonday = 20250616;
// The streams split the tickers into even and odd, so each ticker's prints come from one thread
// and stay in order.
constexpr int kTickers = 8;
constexpr int kPrintsPerTicker = 400;

std::string ticker_name(int i) { return std::string("F").append(std::to_string(i)); }

// Two stream threads feed prints (each one twice, as the pass re-feeds a
// cached quote) while the worker queues and drains history, builds trigger
// series, reads the throttles and the flow, and the interface reads the
// bars: every print counts once and the lock order holds on every path.
TEST(MarketFeedConcurrency, StreamsAndTheWorkerShareTheFeedWithoutLosingAPrint) {
    // The wall clock never moves, so the stamps, 5.000 to 4.601 seconds old, don't age while the
    // threads run.
    FakeClock wall(kMondayMorningMs);
    FakeClock steady;
    FakeFeedHost host;
    TempDir ticks;
    host.set_record_ticks(true);
    std::vector<std::string> tickers;
    for (int t = 0; t < kTickers; ++t) {
        tickers.push_back(ticker_name(t));
        if (t % 2 == 0) host.add_waking_row(ticker_name(t));
    }
    MarketFeed feed(host, wall, steady, ticks.str() + "/ticks");

    std::atomic<int> streams_left{2};
    {
        // Declared before the streams and so destroyed after them: the streams are joined first,
        // then the worker.
        std::jthread worker([&] {
            while (streams_left.load() > 0) {
                feed.enqueue_history(tickers, kMonday);
                feed.drain_history(kMonday);
                for (const std::string& ticker : tickers) {
                    bool hydrated = false;
                    std::size_t count = 0;
                    std::int64_t last_print = 0;
                    (void)feed.hydrated_history(ticker, kMonday, kMondayMorningMs, hydrated, count, last_print);
                    if (feed.rest_fetch_due(ticker, 1, feed.hot(ticker))) feed.mark_rest_fetch(ticker);
                    (void)feed.reading(ticker, 50, kMondayMorningMs);
                    (void)feed.live_range(ticker, LiveRangeQuery{});
                    (void)feed.minute_bars(ticker);
                }
                (void)feed.hot_tickers();
                feed.flush_ticks();
            }
        });
        std::vector<std::jthread> streams;
        for (int half = 0; half < 2; ++half) {
            // half is captured by value because the loop changes it while the thread runs.
            streams.emplace_back([&, half] {
                for (int i = 0; i < kPrintsPerTicker; ++i) {
                    for (int t = half; t < kTickers; t += 2) {
                        const double last = 50 + (i % 10) * 0.01;
                        // One millisecond between prints makes each a separate event, even when
                        // prices repeat every ten.
                        const std::int64_t stamp = kMondayMorningMs - 5'000 + i;
                        const Quote quote = testing::trade_print(ticker_name(t), last, 10, stamp);
                        feed.on_quote(quote);
                        feed.on_quote(quote);
                    }
                }
                streams_left.fetch_sub(1);
            });
        }
    }
    for (const std::string& ticker : tickers) {
        double volume = 0;
        for (const Bar& bar : feed.minute_bars(ticker)) volume += bar.volume;
        // 400 prints of 10 make 4,000; counting the second feeds as well would give 8,000.
        EXPECT_DOUBLE_EQ(volume, 10.0 * kPrintsPerTicker) << ticker;
    }
    // 8 tickers times 400 prints is 3,200 marks, so a print fed again marks nothing.
    EXPECT_EQ(host.marks().size(), static_cast<std::size_t>(kTickers * kPrintsPerTicker));
}

}  // namespace
}  // namespace kestrune
