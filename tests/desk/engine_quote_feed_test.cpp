/*
 * Feeds single quotes into a desk's market feed and checks what they change: the price and profit
 * of a held row, the minute bars, the recorded ticks, the wake flag and the cached trigger series.
 * Rows reach the engine through its folder, so a test that needs them closes the desk, seeds the
 * folder and opens it again. The wall clock is set by hand and decides whether a stamped quote is
 * accepted, so a test must advance it before sending a print from a later minute.
 */
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/desk_fixture.h"
#include "desk/feed_quotes.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {


namespace {

using testing::DeskFolder;

constexpr std::int64_t kMondayMorningMs = testing::kFeedMondayMorningMs;
// Takes the ticker, price, size and stamp in milliseconds, in that order.
constexpr auto trade = testing::trade_print;

double minute_volume(Engine& engine, const std::string& ticker) {
    double volume = 0;
    for (const Bar& bar : engine.market_feed().minute_bars(ticker)) volume += bar.volume;
    return volume;
}

// Either trigger series is ready.
bool ready(const std::shared_ptr<const DeskTriggerSeries>& series) {
    return series && (series->day_ready || series->swing_ready);
}

// A quantity of 0 gives a flat row that still exists on the desk. The last price is left at its
// default, which lets tests read 0 as "never marked".
SymbolState held_row(const std::string& ticker, std::int32_t qty, double avg) {
    SymbolState row;
    row.symbol = ticker;
    row.qty = qty;
    row.holding = qty > 0;
    row.avg_price = avg;
    row.side = 1;
    return row;
}

// The clock is set before the engine is built, so the desk opens at the fixed morning time. The
// folder is declared ahead of the engine and is therefore destroyed after it. A failed assertion
// in the reopening helper only leaves the helper, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
class QuoteFeed : public ::testing::Test {
protected:
    void SetUp() override {
        folder.wall.set(kMondayMorningMs);
        engine = folder.make_engine();
    }
    // The desk closed and opened again on its folder seeded with `rows`.
    void reopen_with(const std::vector<SymbolState>& rows) {
        // The old engine goes first, so that no running desk is using the folder while it is
        // reseeded.
        engine.reset();
        ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, rows).ok());
        engine = folder.make_engine();
    }
    DeskFolder folder;
    std::unique_ptr<Engine> engine;
};

TEST_F(QuoteFeed, PriceOrderIsLastThenMidThenBidThenAsk) {
    struct Case {
        double last, bid, ask, marked;
    };
    // A zero means that the price is absent. In the second case there is no last price, so the
    // mark is the midpoint, (10.00 + 10.02) / 2 = 10.01; with one side missing as well, the other
    // side is used alone.
    const std::vector<Case> cases = {
        {10.50, 10.00, 10.02, 10.50}, {0, 10.00, 10.02, 10.01}, {0, 10.00, 0, 10.00}, {0, 0, 10.02, 10.02}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("AAPL", 10, 10.00)}));
        Quote quote;
        // Lower case on purpose: the quote must still reach the row stored as AAPL.
        quote.symbol = "aapl";
        quote.last = c.last;
        quote.bid = c.bid;
        quote.ask = c.ask;
        engine->market_feed().on_quote(quote);
        EXPECT_DOUBLE_EQ(engine->symbol_row("AAPL")->last_price, c.marked) << c.last << " " << c.bid;
    }
}

TEST_F(QuoteFeed, FreshnessWindowEdges) {
    struct Case {
        std::int64_t offset_ms;
        bool accepted;
    };
    // Both limits are inclusive: a stamp may be up to 2,000 ms ahead of the clock or 15,000 ms
    // behind it, and one millisecond more is refused.
    const std::vector<Case> cases = {{2'000, true}, {2'001, false}, {-15'000, true}, {-15'001, false}, {0, true}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("MSFT", 5, 100)}));
        engine->market_feed().on_quote(trade("MSFT", 101, 0, folder.wall.now_ms() + c.offset_ms));
        // The row is reseeded for each case, so a refused quote leaves its price at 0 and not at
        // the 101 of an earlier case.
        EXPECT_DOUBLE_EQ(engine->symbol_row("MSFT")->last_price, c.accepted ? 101 : 0) << c.offset_ms;
        folder.wall.advance(20'000);
    }
}

TEST_F(QuoteFeed, MarksOnlyRowsWithSharesWithTheirPnl) {
    ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("NVDA", 10, 100), held_row("AMD", 0, 0)}));
    engine->market_feed().on_quote(trade("NVDA", 102, 50, kMondayMorningMs));
    engine->market_feed().on_quote(trade("AMD", 150, 50, kMondayMorningMs));
    EXPECT_DOUBLE_EQ(engine->symbol_row("NVDA")->last_price, 102);
    // (102 - 100) * 10 shares = 20.
    EXPECT_DOUBLE_EQ(engine->symbol_row("NVDA")->unrealized_pnl, 20);
    EXPECT_DOUBLE_EQ(engine->symbol_row("AMD")->last_price, 0);
}

TEST_F(QuoteFeed, IgnoresEmptySymbolsAndUnpricedQuotes) {
    Quote unpriced;
    unpriced.symbol = "IBM";
    engine->market_feed().on_quote(unpriced);
    Quote nameless = trade("", 10, 1, kMondayMorningMs);
    engine->market_feed().on_quote(nameless);
    EXPECT_FALSE(engine->market_feed().has_tape("IBM"));
    EXPECT_FALSE(engine->market_feed().has_tape(""));
}

TEST_F(QuoteFeed, AReFedTradePrintIsCountedOnce) {
    const Quote print = trade("TSLA", 200, 300, kMondayMorningMs);
    for (int pass = 0; pass < 5; ++pass) engine->market_feed().on_quote(print);
    // Five passes of one print give 300 shares, not 1,500.
    EXPECT_DOUBLE_EQ(minute_volume(*engine, "TSLA"), 300);
    const double flow = engine->market_feed().cvd("TSLA");
    EXPECT_GT(flow, 0);
    // A new print of the same size is a new event and counts.
    engine->market_feed().on_quote(trade("TSLA", 200, 300, kMondayMorningMs + 1));
    EXPECT_DOUBLE_EQ(minute_volume(*engine, "TSLA"), 600);
    EXPECT_DOUBLE_EQ(engine->market_feed().cvd("TSLA"), 2 * flow);
}

TEST_F(QuoteFeed, AnUnstampedRestQuoteMarksTheHeldRow) {
    ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("IBM", 1, 100)}));
    Quote rest;
    rest.symbol = "IBM";
    rest.last = 101;
    engine->market_feed().on_quote(rest);
    EXPECT_DOUBLE_EQ(engine->symbol_row("IBM")->last_price, 101);
}

TEST_F(QuoteFeed, OnlyTradePrintsBuildMinuteBars) {
    Quote quote = trade("META", 500, 100, kMondayMorningMs);
    quote.source = "quote";
    engine->market_feed().on_quote(quote);
    EXPECT_DOUBLE_EQ(minute_volume(*engine, "META"), 0);
    quote.source.clear();
    // A new stamp keeps this print from being taken for a repeat of the one before. With the
    // source left blank it counts as a trade, so its 100 shares reach the bar.
    quote.updated_ms += 1;
    engine->market_feed().on_quote(quote);
    EXPECT_DOUBLE_EQ(minute_volume(*engine, "META"), 100);
}

// The feed's own wake rules (one wake per ticker per 350 ms) are the
// MarketFeed tests'; here the desk's answer for each kind of row. Each part
// starts on a desk just opened, which nothing has woken yet.
TEST_F(QuoteFeed, WakesForARowThatIsNotQuietAndOnAMinuteClose) {
    // A flat row with no order refreshes in its quiet class.
    ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("AAPL", 0, 0)}));
    engine->tick_once();
    const int quiet_class = engine->symbol_row("AAPL")->refresh_class(engine->settings().desk());
    engine->market_feed().on_quote(trade("AAPL", 190, 0, kMondayMorningMs));
    // The expectation depends on the class the settings give a flat row; class 2 is the one in
    // which this print must not wake the worker.
    if (quiet_class == 2) {
        EXPECT_FALSE(engine->wake_requested());
    }

    ASSERT_NO_FATAL_FAILURE(reopen_with({held_row("AAPL", 10, 180)}));
    ASSERT_NE(engine->symbol_row("AAPL")->refresh_class(engine->settings().desk()), 2);
    ASSERT_FALSE(engine->wake_requested());
    engine->market_feed().on_quote(trade("AAPL", 190.01, 0, kMondayMorningMs + 1));
    EXPECT_TRUE(engine->wake_requested());

    // A ticker without a row wakes only when a minute closes, and marks it hot.
    ASSERT_NO_FATAL_FAILURE(reopen_with({}));
    ASSERT_FALSE(engine->wake_requested());
    engine->market_feed().on_quote(trade("QQQ", 400, 10, kMondayMorningMs));
    EXPECT_FALSE(engine->wake_requested());
    // The clock moves along with the print, because a stamp 60,000 ms ahead would be outside the
    // freshness window. A print in the next minute is what closes the bar opened by the first.
    folder.wall.advance(60'000);
    engine->market_feed().on_quote(trade("QQQ", 401, 10, kMondayMorningMs + 60'000));
    EXPECT_TRUE(engine->wake_requested());
    EXPECT_TRUE(engine->market_feed().hot("QQQ"));
    engine->market_feed().mark_rest_fetch("QQQ");
    EXPECT_FALSE(engine->market_feed().hot("QQQ"));
}

// The desk records ticks by default; a trader who turns recording off stops
// it from the next quote on, without a restart.
TEST_F(QuoteFeed, RecordsTicksWhileTheDeskRecordsThem) {
    engine->market_feed().on_quote(trade("AAPL", 190, 5, kMondayMorningMs));
    SettingsRecord desk = engine->settings().desk();
    desk.record_ticks = false;
    engine->settings().apply_desk(desk, false);
    engine->market_feed().on_quote(trade("MSFT", 400, 5, kMondayMorningMs));
    // Closing the desk ends its recording before the folder is searched. Each tick file is named
    // after its ticker, so the file stems tell which tickers were recorded.
    engine.reset();
    std::set<std::string> recorded;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.data())) {
        if (entry.is_regular_file() && entry.path().extension() == ".ktk") recorded.insert(entry.path().stem());
    }
    EXPECT_EQ(recorded, (std::set<std::string>{"AAPL"}));
}

// A flat row wakes the worker only while its last score is near an entry,
// as the desk's minimum score and its slack put it.
TEST_F(QuoteFeed, AFlatRowWakesOnlyNearAnEntry) {
    struct Case {
        double points_short;  // of the near-entry score
        bool wakes;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.points_short);
        SymbolState flat = held_row("AAPL", 0, 0);
        flat.last_score = 50;
        ASSERT_NO_FATAL_FAILURE(reopen_with({flat}));
        // Closed a second time because the settings file is edited on disk and the next engine
        // must open with the new value.
        engine.reset();
        nlohmann::json settings = DeskFolder::read_json(folder.data() + "settings.json");
        // The near-entry score is the minimum less the slack and 2 more points. With 0 points
        // short it comes out at exactly 50, the row's last score, and the print wakes the worker;
        // with 1 it is 51, and the row stays asleep.
        settings["min_score"] = flat.last_score + make_default_settings().hybrid_slow_score_slack + 2 + c.points_short;
        DeskFolder::write_json(folder.data() + "settings.json", settings);
        engine = folder.make_engine();
        ASSERT_FALSE(engine->wake_requested());
        engine->market_feed().on_quote(trade("AAPL", 190, 0, kMondayMorningMs));
        EXPECT_EQ(engine->wake_requested(), c.wakes);
    }
}

TEST_F(QuoteFeed, HydratedHistoryNeedsTwentyBarsAndReusesItsSeriesUntilAMinuteCloses) {
    // 09:30 Eastern onwards, one bar a minute.
    const std::int64_t open_ms = kMondayMorningMs - 60 * 60'000;
    std::vector<Bar> bars;
    // Nineteen bars, 09:30 to 09:48, stop one short of the twenty that a series needs.
    for (int i = 0; i < 19; ++i) {
        Bar bar;
        bar.t_ms = open_ms + i * 60'000;
        bar.open = bar.high = bar.low = bar.close = 100 + i * 0.1;
        bar.high += 0.05;
        bar.volume = 1'000;
        bars.push_back(bar);
    }
    MarketFeed& feed = engine->market_feed();
    bool hydrated = false;
    std::size_t count = 0;
    std::int64_t last_print = 0;
    EXPECT_FALSE(ready(feed.hydrated_history("SPY", 20250616, kMondayMorningMs, hydrated, count, last_print)));
    EXPECT_EQ(count, 0U);

    feed.seed_minutes("SPY", bars, 20250616);
    EXPECT_FALSE(ready(feed.hydrated_history("SPY", 20250616, kMondayMorningMs, hydrated, count, last_print)));
    EXPECT_EQ(count, 19U);
    EXPECT_TRUE(hydrated);
    // The history already counts as hydrated with 19 bars, but no series is built or cached from
    // them.
    EXPECT_EQ(feed.trigger_cache_size(), 0U);

    // The twentieth bar is a copy of the last one moved on a minute, to 09:49.
    bars.push_back(bars.back());
    bars.back().t_ms += 60'000;
    feed.seed_minutes("SPY", bars, 20250616);
    const std::shared_ptr<const DeskTriggerSeries> series =
        feed.hydrated_history("SPY", 20250616, kMondayMorningMs, hydrated, count, last_print);
    EXPECT_EQ(count, 20U);
    EXPECT_EQ(feed.trigger_cache_size(), 1U);
    const std::shared_ptr<const DeskTriggerSeries> again =
        feed.hydrated_history("SPY", 20250616, kMondayMorningMs, hydrated, count, last_print);
    EXPECT_EQ(ready(again), ready(series));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->day.bars.size(), series->day.bars.size());
    // Asking for another day must not return the cached series as ready and hydrated. The call is
    // the left operand, so the flag is read after the call has written it.
    EXPECT_FALSE(ready(feed.hydrated_history("SPY", 20250617, kMondayMorningMs, hydrated, count, last_print)) &&
                 hydrated);

    // A closed minute bar drops the cached series.
    engine->market_feed().on_quote(trade("SPY", 102, 10, kMondayMorningMs));
    // The print at 10:30 opens a bar and the one at 10:31 closes it; the clock advances in between
    // so that the second stamp is accepted.
    folder.wall.advance(60'000);
    engine->market_feed().on_quote(trade("SPY", 102.1, 10, kMondayMorningMs + 60'000));
    EXPECT_EQ(engine->market_feed().trigger_cache_size(), 0U);
}

}  // namespace
}  // namespace kestrune
