/*
 * Runs two threads against one engine, one sending trade prints and the other repeating the reads
 * a worker makes, then checks that the minute bars add up to the exact volume sent. The sending
 * thread does a fixed amount of work and raises a flag at its end, which stops the reading loop.
 * Both threads are joined before the totals are read, so the checks see a settled feed.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/desk_fixture.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;  // 2025-06-16 10:30 Eastern
constexpr int kTickers = 8;
constexpr int kPrintsPerTicker = 400;

std::string ticker_name(int i) { return std::string("C").append(std::to_string(i)); }

// The stream thread feeds prints while the worker reads history, throttles,
// rows and buying power: every print is counted once, and the lock order
// (checked in debug builds) holds on every path.
TEST(QuoteFeedConcurrency, StreamAndPassShareTheFeedWithoutLosingAPrint) {
    DeskFolder folder;
    folder.wall.set(kMondayMorningMs);
    std::vector<SymbolState> held;
    // Only C0, C2, C4 and C6 get a position, so the threads meet tickers with a seeded row as well
    // as tickers without one.
    for (int t = 0; t < kTickers; t += 2) {
        SymbolState& row = held.emplace_back();
        row.symbol = ticker_name(t);
        row.set_position(5, 50);
    }
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, held).ok());
    auto engine = folder.make_engine();
    std::vector<std::string> tickers;
    for (int t = 0; t < kTickers; ++t) tickers.push_back(ticker_name(t));

    // Lives outside the inner block because both threads hold it by reference until the end of
    // that block joins them.
    std::atomic<bool> done{false};
    {
        std::jthread pass([&] {
            while (!done.load()) {
                engine->market_feed().enqueue_history(tickers, 20250616);
                for (const std::string& ticker : tickers) {
                    bool hydrated = false;
                    std::size_t count = 0;
                    std::int64_t last_print = 0;
                    (void)engine->market_feed().hydrated_history(ticker, 20250616, kMondayMorningMs, hydrated, count,
                                                                 last_print);
                    if (engine->market_feed().rest_fetch_due(ticker, 1, false)) engine->market_feed().mark_rest_fetch(ticker);
                    (void)engine->symbol_row(ticker);
                }
                double equity = 0;
                double buying_power = 0;
                engine->equity_and_buying_power(equity, buying_power, "");
                // The desk's lock, then the account's, as the entry gates take them.
                (void)engine->unused_equity();
            }
        });
        std::jthread stream([&] {
            for (int i = 0; i < kPrintsPerTicker; ++i) {
                for (int t = 0; t < kTickers; ++t) {
                    Quote quote;
                    quote.symbol = ticker_name(t);
                    quote.last = 50 + (i % 10) * 0.01;
                    quote.bid = quote.last - 0.01;
                    quote.ask = quote.last + 0.01;
                    quote.last_size = 10;
                    quote.source = "trade";
                    // Stamps run from 5,000 to 4,601 ms before the fixed clock: each new print of
                    // a ticker has its own stamp, and all of them fall in the 10:29 minute.
                    quote.updated_ms = kMondayMorningMs - 5'000 + i;
                    engine->market_feed().on_quote(quote);
                    engine->market_feed().on_quote(quote);  // the pass's re-feed of the cached quote
                }
            }
            // Without this the join at the closing brace would never return, since the reading
            // loop looks at no stop token.
            done.store(true);
        });
    }
    for (const std::string& ticker : tickers) {
        double volume = 0;
        for (const Bar& bar : engine->market_feed().minute_bars(ticker)) volume += bar.volume;
        // 400 prints of 10 shares make 4,000 for each ticker. Counting the repeats would give
        // 8,000, and one lost print would leave 3,990.
        EXPECT_DOUBLE_EQ(volume, 10.0 * kPrintsPerTicker) << ticker;
    }
    EXPECT_GT(engine->symbol_row(ticker_name(0))->last_price, 0);
}

}  // namespace
}  // namespace kestrune
