/*
 * Drives a market context against a fake broker host, two hand-set clocks and a temporary data
 * folder. The wall clock gives dates, while the steady clock decides when a read is due, so a test
 * moves the steady clock to one millisecond before a gap ends and then over it, and compares the
 * host's call counts. Results are read back through the context's own getters, from the log, or
 * from a second context opened on the same folder. Hooks that run inside a host call either read
 * the context again or cancel the request.
 */
#include "desk/market_context.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/clock_backoff.h"
#include "desk/dated_closes.h"
#include "desk/desk_files.h"
#include "desk/fake_context_host.h"
#include "desk/tradier_calendar_body.h"
#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/market_session.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeContextHost;
using testing::TempDir;

// 2025-06-16, a Monday in daylight time: 09:30 Eastern is 13:30 UTC.
constexpr std::int64_t kMidnightUtcMs = 1'750'032'000'000;
// Midnight UTC plus 13 hours 30 minutes, or 48,600,000 ms, gives 1,750,080,600,000.
constexpr std::int64_t kOpenBellMs = kMidnightUtcMs + (13 * 60 + 30) * 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

// No next change or timestamp is set here, so the phase can come only from the state, and the date
// is what the earnings tests go by.
MarketClock open_clock() {
    MarketClock clock;
    clock.state = "open";
    clock.date = "2025-06-16";
    return clock;
}

// A clock before the bell, `seconds` before it opens.
MarketClock clock_before_open(const std::string& state, std::int64_t seconds) {
    // The timestamp is in seconds while the bell is in milliseconds, hence the division by 1000:
    // 600 seconds before the bell is 1,750,080,600 - 600 = 1,750,080,000.
    MarketClock clock;
    clock.state = state;
    clock.next_state = "open";
    clock.date = "2025-06-16";
    clock.next_change = "09:30";
    clock.timestamp = kOpenBellMs / 1000 - seconds;
    return clock;
}

// Daily bars of consecutive days ending the day before the test day.
std::vector<Bar> daily_bars(const std::vector<double>& closes) {
    std::vector<Bar> bars;
    // The first bar lies as many days back as there are closes, so series of different lengths all
    // end on the same day. With 60 closes, bar 0 falls 60 days before the test day and bar 59 one
    // day before it.
    const std::int64_t first_ms = kMidnightUtcMs - static_cast<std::int64_t>(closes.size()) * kDayMs;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        Bar bar;
        // Twenty hours past midnight UTC is 16:00 Eastern in daylight time, which keeps the bar on
        // the same date in both zones. Weekends are not skipped.
        bar.t_ms = first_ms + static_cast<std::int64_t>(i) * kDayMs + 20 * 3'600'000;
        bar.open = closes[i] - 0.5;
        bar.high = closes[i] + 1;
        bar.low = closes[i] - 1;
        bar.close = closes[i];
        bar.volume = 1'000'000;
        bars.push_back(bar);
    }
    return bars;
}

// The closes climb by exactly 1 a day: 60 values from 400 run from 400 to 459.
std::vector<double> rising(std::size_t count, double from) {
    std::vector<double> closes;
    for (std::size_t i = 0; i < count; ++i) closes.push_back(from + static_cast<double>(i));
    return closes;
}

// The dates are plain numbers counted up from 20250101, so they stay real calendar dates for at
// most 31 closes; the callers pass 19 or 20.
SectorSeries sector_series(const std::string& etf, const std::vector<double>& closes) {
    SectorSeries series{etf, {}};
    for (std::size_t i = 0; i < closes.size(); ++i) {
        series.closes.push_back(DatedClose{20250101 + static_cast<std::int32_t>(i), closes[i]});
    }
    return series;
}

// Counts exact matches in the one log the whole process shares, so lines left by earlier tests
// count too. A test that expects one line must therefore use a date that no other test logs.
int log_lines(const std::string& channel, const std::string& text) {
    int count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == channel && entry.text == text) ++count;
    }
    return count;
}

// The clocks, the host and the folder are declared before the context because members are built in
// declaration order and the context is handed them in its initializer. They also outlive it, as
// destruction runs the other way.
class MarketContextTest : public ::testing::Test {
protected:
    // The wall clock is set to five minutes after the bell, 09:35 Eastern, before anything is
    // loaded. The fetch hook goes in before the load as well, so calibration fetches are counted
    // here rather than sent out.
    MarketContextTest() {
        wall.set(kOpenBellMs + 5 * 60'000);
        context.set_calibration_fetch_hook([this] { ++calibration_fetches; });
        context.load();
    }

    std::string path(const std::string& name) const { return folder.str() + "/" + name; }

    FakeClock wall;
    // The steady clock starts at 1,000,000 ms and shares no origin with the wall clock; the tests
    // move it only by differences.
    FakeClock steady{1'000'000};
    FakeContextHost host;
    TempDir folder;
    MarketContext context{host, wall, steady, folder.str() + "/", "", "http://127.0.0.1:9"};
    int calibration_fetches = 0;
};

TEST_F(MarketContextTest, TheClockIsPolledEveryThirtySecondsAndItsStateIsTheMarketText) {
    // Before the first answer of the broker the text is "unknown", so the "open" below can only
    // come from the poll.
    EXPECT_EQ(context.market_text(), "unknown");
    host.set_clock(open_clock());
    // The context is free while it waits on the broker.
    host.set_during_call([this] { static_cast<void>(context.market()); });
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(context.market_text(), "open");
    EXPECT_EQ(context.clock().date, "2025-06-16");
    EXPECT_EQ(context.phase(), kPhaseOpen);

    // The gap ends at exactly 30,000 ms: after 29,999 the count stays at 1, and one more
    // millisecond makes it 2.
    steady.advance(29'999);
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(host.calls("market_clock"), 1);
    steady.advance(1);
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(host.calls("market_clock"), 2);
}

TEST_F(MarketContextTest, NearTheOpenTheClockIsPolledEveryFifteenSeconds) {
    // Ten minutes before the bell falls in the stage phase, whose shorter gap applies. Since
    // 15,000 ms is only half the usual 30,000, the second call shows that the phase set the gap.
    host.set_clock(clock_before_open("premarket", 600));
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(context.phase(), kPhaseStage);
    steady.advance(15'000);
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(host.calls("market_clock"), 2);
}

TEST_F(MarketContextTest, FailedClockReadsBackOffAndTheThirdInARowLeavesTheMarketUnknown) {
    host.set_clock(open_clock());
    context.poll_clock(steady.now_ms());
    // The second argument makes the host's clock read fail while the answer it holds stays the
    // same.
    host.set_clock(open_clock(), true);
    for (int failure = 1; failure <= kClockFailuresUntilUnknown; ++failure) {
        // A minute passes before each poll, which also carries the clock over the last millisecond
        // of the back-off left by the round before. Every round therefore makes one real, failed
        // read.
        steady.advance(60'000);
        context.poll_clock(steady.now_ms());
        // Failures below the limit keep the last good text, and the one that reaches the limit
        // turns it to "unknown".
        EXPECT_EQ(context.market_text(), failure < kClockFailuresUntilUnknown ? "open" : "unknown") << failure;
        // No read before the back-off ends.
        const int asked = host.calls("market_clock");
        // Stops one millisecond short of the delay for this number of failures, so the poll that
        // follows must not reach the host.
        steady.advance(clock_retry_delay_ms(failure) - 1);
        context.poll_clock(steady.now_ms());
        EXPECT_EQ(host.calls("market_clock"), asked) << failure;
    }
    // The clock itself is kept: only the text says the market is unknown.
    EXPECT_EQ(context.clock().state, "open");

    host.set_clock(open_clock());
    // Ten minutes is past the longest back-off reached above, and one good read is enough to bring
    // the text back.
    steady.advance(600'000);
    context.poll_clock(steady.now_ms());
    EXPECT_EQ(context.market_text(), "open");
}

TEST_F(MarketContextTest, TheSessionPhaseTextFollowsTheTimeToTheOpen) {
    struct Case {
        const char* name;
        MarketClock clock;
        const char* text;
    };
    MarketClock unknown;
    // Twelve hours before 09:30 is 21:30 the evening before, far outside the windows counted down
    // to the open, so the clock's own state is shown.
    MarketClock evening = clock_before_open("closed", 12 * 3'600);
    // The times are seconds to the bell and sit on the edges: 900 still counts as stage, while 901
    // is already watch. At 300 the freeze has begun, though the state is "premarket" in all three.
    const std::vector<Case> cases = {
        {"open", open_clock(), "Open"},
        {"freeze", clock_before_open("premarket", 300), "Freeze (no modify)"},
        {"stage", clock_before_open("premarket", 900), "Stage (rest overnight buys)"},
        {"watch", clock_before_open("premarket", 901), "Watch"},
        {"closed, far from the open", evening, "closed"},
        {"unknown", unknown, "unknown"},
    };
    for (const Case& c : cases) {
        context.set_clock(c.clock);
        EXPECT_EQ(context.session_phase_text(), c.text) << c.name;
    }
    // A text without its clock is what the phase shows.
    context.set_clock(unknown);
    // The text is set after the clock because setting a clock also sets the text, as the loop
    // above shows; the other way round, "postmarket" would be lost.
    context.set_market_text("postmarket");
    EXPECT_EQ(context.session_phase_text(), "postmarket");
}

// One refresh reads the benchmark's bars, the sector funds' bars and the volatility quotes, and
// from these sets the regime and the sector trends together.
TEST_F(MarketContextTest, TheMacroRefreshClassifiesTheRegimeAtMostEveryFifteenMinutes) {
    EXPECT_EQ(context.regime().regime_name, "UNKNOWN");
    host.set_daily("SPY", daily_bars(rising(60, 400)));
    host.set_daily("XLK", daily_bars(rising(60, 200)));
    Quote vix;
    vix.symbol = "$VIX.X";
    vix.bid = 18;
    vix.ask = 19;
    Quote vix3m;
    vix3m.symbol = "VIX3M";
    vix3m.last = 17;
    host.set_quotes({vix, vix3m});
    // Reads the regime from inside the host calls, which works only if the refresh does not hold
    // the context locked while it waits for the broker.
    host.set_during_call([this] { static_cast<void>(context.regime()); });

    context.refresh_macro();
    const MarketRegime regime = context.regime();
    EXPECT_NE(regime.regime_name, "UNKNOWN");
    // The first index has two sides, so its price is their middle, (18 + 19) / 2 = 18.5. The
    // second has only a last price, 17, which is taken as it is. As 18.5 is above 17, the pair
    // counts as inverted.
    EXPECT_DOUBLE_EQ(regime.vix, 18.5);
    EXPECT_DOUBLE_EQ(regime.vix3m, 17);
    EXPECT_TRUE(regime.vix_inverted);
    // The host has bars for the benchmark and one sector fund. The benchmark is no sector, and
    // funds without bars leave no empty entry, so one trend remains.
    ASSERT_EQ(context.sector_trends().size(), 1u);
    EXPECT_EQ(context.sector_trends()[0].ticker, "XLK");

    const int asked = host.calls("daily_bars");
    // Fifteen minutes are 900,000 ms: at 899,999 no bars are asked for, and one millisecond later
    // they are.
    steady.advance(899'999);
    context.refresh_macro();
    EXPECT_EQ(host.calls("daily_bars"), asked);
    steady.advance(1);
    context.refresh_macro();
    EXPECT_GT(host.calls("daily_bars"), asked);
}

TEST_F(MarketContextTest, AFailedBenchmarkReadKeepsTheRegimeAndWaitsItsFullGap) {
    struct Case {
        const char* name;
        std::vector<Bar> spy;
    };
    // Nineteen bars are treated like none at all: the regime stays unknown and the refresh ends
    // before it asks for quotes. Each case gets its own host and context, so its gap and call
    // counts start afresh.
    for (const Case& c : {Case{"no bars", {}}, Case{"nineteen bars", daily_bars(rising(19, 400))}}) {
        FakeContextHost fresh_host;
        MarketContext fresh{fresh_host, wall, steady, folder.str() + "/", "", "http://127.0.0.1:9"};
        if (!c.spy.empty()) fresh_host.set_daily("SPY", c.spy);
        fresh.refresh_macro();
        EXPECT_EQ(fresh.regime().regime_name, "UNKNOWN") << c.name;
        EXPECT_EQ(fresh_host.calls("quotes"), 0) << c.name;
        // Good bars are there from now on, yet the regime must stay unknown until the gap ends,
        // because a failed read uses up the full fifteen minutes just as a good one does.
        fresh_host.set_daily("SPY", daily_bars(rising(60, 400)));
        steady.advance(899'999);
        fresh.refresh_macro();
        EXPECT_EQ(fresh.regime().regime_name, "UNKNOWN") << c.name;
        steady.advance(1);
        fresh.refresh_macro();
        EXPECT_NE(fresh.regime().regime_name, "UNKNOWN") << c.name;
    }
}

// The desk's stop ends the worker's reads while they wait. A refresh it cut
// short keeps nothing it half read and counts as no failure of the broker:
// the first pass after the next start asks again rather than wait its gap.
TEST_F(MarketContextTest, ARefreshTheStopCutsShortKeepsNothingAndIsAskedAgainAtOnce) {
    MarketClock closed = open_clock();
    closed.state = "closed";
    const auto macro = [](MarketContext& fresh) { fresh.refresh_macro(); };
    const auto classified = [](const MarketContext& fresh) { return fresh.regime().regime_name != "UNKNOWN"; };
    struct Case {
        const char* name;
        const char* ended;  // the host call the stop ends
        std::function<void(MarketContext&)> refresh;
        std::function<bool(const MarketContext&)> refreshed;
    };
    // The macro refresh is cut at two places. At the quotes, the benchmark has already been read,
    // so that case shows that a half-finished refresh stores no regime from the part it has.
    const std::vector<Case> cases = {
        {"macro, at the benchmark", "daily_bars", macro, classified},
        {"macro, at the volatility quotes", "quotes", macro, classified},
        {"clock", "market_clock", [this](MarketContext& fresh) { fresh.poll_clock(steady.now_ms()); },
         [](const MarketContext& fresh) { return fresh.market().text == "closed"; }},
        {"earnings calendar", "corporate_calendars", [](MarketContext& fresh) { fresh.refresh_earnings({"KSTR"}); },
         [](const MarketContext& fresh) { return fresh.calendar_size() > 0; }},
    };
    for (const Case& c : cases) {
        FakeContextHost fresh_host;
        // A folder of its own for each case keeps a saved calendar out of the others; otherwise
        // the earnings check could find entries this refresh never fetched.
        TempDir fresh_folder;
        MarketContext fresh{fresh_host, wall, steady, fresh_folder.str() + "/", "", "http://127.0.0.1:9"};
        // Starting from "open" lets the clock case tell a kept answer from the old one, as the
        // host answers "closed". It also gives the earnings refresh its date.
        fresh.set_clock(open_clock());
        fresh_host.set_daily("SPY", daily_bars(rising(60, 400)));
        fresh_host.set_daily("XLK", daily_bars(rising(60, 200)));
        fresh_host.set_calendars(testing::tradier_calendar_body("2025-06-16"));
        Cancellation stopping;
        // The scope points at the cancellation, so it is declared after it and is gone before the
        // cancellation is destroyed.
        const RequestCancellationScope stoppable(&stopping);

        // A clock read the stop ends fails, as every request ended so does.
        fresh_host.set_clock(closed, true);
        // The stop comes while the named host call is running, not before the refresh starts, so
        // the refresh has to notice it when the call returns.
        fresh_host.set_during(c.ended, [&stopping] { stopping.cancel(); });
        c.refresh(fresh);
        EXPECT_FALSE(c.refreshed(fresh)) << c.name;
        const int asked = fresh_host.calls(c.ended);

        // The next start, at the same moment.
        stopping.reset();
        // The steady clock has not moved since the cut. A gap or back-off recorded by the cut
        // refresh would therefore hold back the call that the count below expects.
        fresh_host.set_clock(closed);
        fresh_host.set_during(c.ended, {});
        c.refresh(fresh);
        EXPECT_GT(fresh_host.calls(c.ended), asked) << c.name;
        EXPECT_TRUE(c.refreshed(fresh)) << c.name;
    }
}

TEST_F(MarketContextTest, LaggingSectorsBlockLongsOrShrinkThem) {
    // Nineteen closes of 100 and one of 90 have a mean of 99.5, so the last close lies below it.
    // The climbing series has a mean of 100.5 and ends above it at 110.
    std::vector<double> falling(20, 100);
    falling.back() = 90;  // under its 20-day mean
    std::vector<double> climbing(20, 100);
    climbing.back() = 110;
    // The last series is the falling one without its first close, 19 values, too few for a 20-day
    // mean. It is just as low but must not count as weak.
    context.store_sector_trends({sector_series("XLE", falling), sector_series("XLU", climbing),
                                 sector_series("XLK", falling),
                                 sector_series("XLB", std::vector<double>(falling.begin() + 1, falling.end()))});
    MarketRegime regime;
    // XLK is left out on purpose of the case: it is weak too, but a fund that is no laggard is
    // neither blocked nor shrunk.
    regime.sector_laggards = {"XLE", "XLU", "XLB"};
    context.store_regime(regime);

    SettingsRecord desk;
    desk.sector_block_long_laggards = true;
    desk.sector_laggard_long_risk_mult = 0.5;
    struct Case {
        const char* etf;
        bool lagging;
        double multiplier;
    };
    // Blocking and shrinking exclude each other. A weak laggard is blocked and keeps the
    // multiplier 1.0, while a laggard that is not weak passes at 0.5. An empty or unlisted fund is
    // left alone.
    for (const Case& c : {Case{"XLE", true, 1.0}, Case{"XLU", false, 0.5}, Case{"XLK", false, 1.0},
                          Case{"XLB", false, 0.5},  // 19 closes are never weak
                          Case{"", false, 1.0}, Case{"XLV", false, 1.0}}) {
        EXPECT_EQ(context.sector_lagging(c.etf, desk), c.lagging) << c.etf;
        EXPECT_DOUBLE_EQ(context.sector_size_multiplier(c.etf, desk), c.multiplier) << c.etf;
    }
    // This switch governs both effects: with it off, XLU goes back to 1.0 even though the risk
    // multiplier is still 0.5.
    desk.sector_block_long_laggards = false;
    EXPECT_FALSE(context.sector_lagging("XLE", desk));
    EXPECT_DOUBLE_EQ(context.sector_size_multiplier("XLU", desk), 1.0);

    // A new desk's settings block the weak laggard and shrink the others.
    const SettingsRecord fresh;
    EXPECT_TRUE(context.sector_lagging("XLE", fresh));
    EXPECT_DOUBLE_EQ(context.sector_size_multiplier("XLE", fresh), 1.0);
    EXPECT_DOUBLE_EQ(context.sector_size_multiplier("XLU", fresh), fresh.sector_laggard_long_risk_mult);
    EXPECT_FALSE(context.sector_lagging("XLK", fresh));
}

TEST_F(MarketContextTest, AnUnknownTickerLearnsItsSectorFromItsDailyCloses) {
    // Without sector trends nothing correlates.
    context.learn_sector("zzqx", daily_bars(rising(40, 10)));
    // The ticker was learned in lower case and is found in upper case. Having no match is itself
    // stored as an answer, which differs from the empty result for a ticker that was not learned.
    EXPECT_EQ(context.learned_sector("ZZQX"), "UNCLASSIFIED");
    EXPECT_EQ(context.symbol_sector("ZZQX"), "UNCLASSIFIED");

    std::vector<double> wobble;
    // Steps of 7 and 3 days give a pattern that repeats every 21 days, starting 100, 99.5, 99,
    // 104.5. The other series repeats every 5 days, so the two do not move together.
    for (int i = 0; i < 60; ++i) wobble.push_back(100 + (i % 7) * 1.5 - (i % 3) * 2.0);
    std::vector<double> other;
    for (int i = 0; i < 60; ++i) other.push_back(50 + (i % 5) * 0.7);
    const std::vector<Bar> wobbling = daily_bars(wobble);
    std::vector<DatedClose> closes = dated_closes(wobbling);
    std::vector<double> wobble_closes;
    for (const DatedClose& close : closes) wobble_closes.push_back(close.close);
    // The energy fund gets the very closes of the ticker on the very same dates, so the match is
    // perfect. The utilities series also has 60 bars and therefore covers the same dates.
    SectorSeries energy{"XLE", closes};
    SectorSeries utilities{"XLU", dated_closes(daily_bars(other))};
    context.store_sector_trends({energy, utilities});

    struct Case {
        const char* name;
        std::string symbol;
        std::vector<Bar> bars;
        std::optional<std::string> learned;
    };
    // Forty bars were enough for an answer above, so 39 is one too few and leaves nothing learned.
    // A ticker in the built-in table is not learned even when its bars match another fund; its
    // sector still comes from the table.
    const std::vector<Case> cases = {
        {"follows the energy fund", "WOBL", wobbling, "XLE"},
        {"thirty-nine bars are too few", "FEWB", daily_bars(std::vector<double>(wobble.begin(), wobble.begin() + 39)),
         std::nullopt},
        {"the built-in table knows it", "AAPL", wobbling, std::nullopt},
    };
    for (const Case& c : cases) {
        context.learn_sector(c.symbol, c.bars);
        EXPECT_EQ(context.learned_sector(c.symbol), c.learned) << c.name;
    }
    EXPECT_EQ(context.symbol_sector("wobl"), "XLE");
    EXPECT_EQ(context.symbol_sector("AAPL"), "XLK");
}

// The order of the aliases decides, not the order of the quotes: with 14.5 quoted first for the
// second alias, the first alias still wins with 20. A result of 0 means no alias had a usable
// price.
TEST(MarketContextMidPrice, TakesTheFirstAliasWithAPrice) {
    auto quote = [](const std::string& symbol, double bid, double ask, double last) {
        Quote q;
        q.symbol = symbol;
        q.bid = bid;
        q.ask = ask;
        q.last = last;
        return q;
    };
    struct Case {
        const char* name;
        std::vector<Quote> quotes;
        double price;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{"both sides", {quote("$VIX.X", 14, 15, 0)}, 14.5},
             Case{"last without sides", {quote("VIX", 0, 0, 16)}, 16},
             Case{"bid alone", {quote("VIX", 13, 0, 0)}, 13},
             Case{"ask alone", {quote("VIX", 0, 12, 0)}, 12},
             Case{"first alias first", {quote("$VIX.X", 14, 15, 0), quote("VIX", 0, 0, 20)}, 20},
             Case{"an unpriced first alias falls to the next", {quote("VIX", 0, 0, 0), quote("$VIX.X", 0, 0, 9)}, 9},
             Case{"NaN prices count as none", {quote("VIX", nan, nan, nan)}, 0},
             Case{"no quote", {}, 0},
         }) {
        EXPECT_DOUBLE_EQ(MarketContext::mid_price(c.quotes, {"VIX", "$VIX.X"}), c.price) << c.name;
    }
}

TEST_F(MarketContextTest, IvRanksAreFetchedOncePer3300SecondsWithinTheRequestBudget) {
    BookTape tape;
    context.update_iv_rank("AAPL", 190, tape);
    EXPECT_EQ(host.calls("option_snapshot"), 1);
    EXPECT_DOUBLE_EQ(tape.iv_rank, 50);
    // The gap is 3,300 seconds, or 3,300,000 ms: the call at 3,299,999 asks nothing and the one a
    // millisecond later does.
    steady.advance(3'299'999);
    context.update_iv_rank("AAPL", 190, tape);
    EXPECT_EQ(host.calls("option_snapshot"), 1);
    steady.advance(1);
    context.update_iv_rank("AAPL", 190, tape);
    EXPECT_EQ(host.calls("option_snapshot"), 2);

    struct Case {
        const char* name;
        double price;
        bool alpaca;
        std::int32_t used;
    };
    // A ticker not yet fetched is used so that no gap can explain the missing call; the price, the
    // data source or the spent budget must. Both host settings are set anew in each case, so none
    // carries over.
    for (const Case& c : {Case{"no price", 0, false, 0}, Case{"NaN price", std::numeric_limits<double>::quiet_NaN(),
                                                                  false, 0},
                          Case{"alpaca has no chains", 190, true, 0}, Case{"budget spent", 190, false, 70}}) {
        host.set_alpaca(c.alpaca);
        host.set_market_used(c.used);
        context.update_iv_rank("MSFT", c.price, tape);
        EXPECT_EQ(host.calls("option_snapshot"), 2) << c.name;
    }
}

TEST_F(MarketContextTest, TheBorrowListIsUsableFromTwoHundredNamesAndSurvivesBadFiles) {
    EXPECT_FALSE(context.etb_usable());
    // Without a usable list the answer is empty, meaning not known. False is given only once a
    // usable list lacks the name, as for the same ticker further down.
    EXPECT_EQ(context.borrowable("AAPL"), std::nullopt);

    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("S" + std::to_string(i));
    // This is no ticker and must be dropped, which leaves exactly 200 names, the smallest usable
    // list.
    names.push_back("../etc");
    {
        // The list is saved to whichever data folder is current, so the scope points that at the
        // test's folder for the save alone.
        const ScopedDataFolder in_folder(folder.str() + "/");
        ASSERT_TRUE(save_etb_list(names, wall).ok());
    }
    context.reload_etb();
    EXPECT_TRUE(context.etb_usable());
    EXPECT_EQ(context.easy_to_borrow().size(), 200u);
    EXPECT_EQ(context.borrowable("S7"), true);
    EXPECT_EQ(context.borrowable("AAPL"), false);

    // The zero bytes need an explicit length, as a plain literal would end at the first one. The
    // last text holds numbers instead of names and a time too large for a double.
    const std::vector<std::string> bad_files = {"", "{", "null", R"({"symbols":"S1","ts_ms":1})", std::string(3, '\0'),
                                                R"({"symbols":[1,2,3],"ts_ms":9e999})"};
    for (const std::string& text : bad_files) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the reload. After each bad file the list is empty: the earlier good names are not
        // kept.
        std::ofstream(path("etb.json"), std::ios::binary | std::ios::trunc) << text;
        context.reload_etb();
        EXPECT_FALSE(context.etb_usable()) << text;
        EXPECT_TRUE(context.easy_to_borrow().empty()) << text;
    }
}

TEST_F(MarketContextTest, TheBrokersBorrowListIsSavedOnlyWhileTheFoldersListIsNotUsable) {
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i) names.push_back("B" + std::to_string(i));
    struct Case {
        const char* name;
        std::vector<std::string> names;
        bool ok;
        bool usable;
    };
    // The order matters: the full list comes last, since once it is saved the context no longer
    // asks the broker. The short list has 199 names, one below the limit.
    const std::vector<Case> cases = {
        {"the broker fails", names, false, false},
        {"a short list is not saved", std::vector<std::string>(names.begin(), names.begin() + 199), true, false},
        {"a full list is saved and read back", names, true, true},
    };
    for (const Case& c : cases) {
        host.set_etb(c.names, c.ok);
        context.refresh_etb();
        EXPECT_EQ(context.etb_usable(), c.usable) << c.name;
        EXPECT_EQ(std::filesystem::exists(path("etb.json")), c.usable) << c.name;
    }
    // A usable folder list asks the broker no more.
    const int asked = host.calls("easy_to_borrow");
    context.refresh_etb();
    EXPECT_EQ(host.calls("easy_to_borrow"), asked);
}

TEST_F(MarketContextTest, TheCalibrationRefreshesOncePerDayAtTheOpenBellWhenTheDeskKeepsHours) {
    const std::string day = "2031-03-03";  // a date no other test refreshes
    const std::string bell = "Refreshed p_win_calibration.json for " + day + " (cash open bell)";
    // Fetches are compared with this starting count, so the test does not depend on whether
    // loading the context fetched anything.
    const int fetched = calibration_fetches;
    context.refresh_pwin_calibration(day, kPhaseStage, true);
    EXPECT_EQ(calibration_fetches, fetched);
    // The stage phase above neither fetched nor used up the day, so the first call in the open
    // phase still refreshes. The second finds the day done.
    context.refresh_pwin_calibration(day, kPhaseOpen, true);
    context.refresh_pwin_calibration(day, kPhaseOpen, true);
    EXPECT_EQ(calibration_fetches, fetched + 1);
    EXPECT_EQ(log_lines("PROB", bell), 1);
    context.refresh_pwin_calibration("2031-03", kPhaseOpen, true);  // not a date
    EXPECT_EQ(calibration_fetches, fetched + 1);

    // Without market hours the first call of a day refreshes, whatever the phase.
    context.refresh_pwin_calibration("2031-03-04", kPhaseClosed, false);
    EXPECT_EQ(calibration_fetches, fetched + 2);
    EXPECT_EQ(log_lines("PROB", "Refreshed p_win_calibration.json for 2031-03-04 (session day)"), 1);
}

TEST_F(MarketContextTest, TheSessionCalibrationTakesTheClocksDateElseTheEasternDate) {
    const int fetched = calibration_fetches;
    MarketClock clock = open_clock();
    // The date carries a time, and only its first ten characters, 2031-04-07, name the day in the
    // log.
    clock.date = "2031-04-07T09:30";
    context.set_clock(clock);
    context.refresh_session_calibration(true);
    EXPECT_EQ(log_lines("PROB", "Refreshed p_win_calibration.json for 2031-04-07 (cash open bell)"), 1);
    EXPECT_EQ(calibration_fetches, fetched + 1);

    context.set_clock(MarketClock{});
    // The cleared clock has no date, so the day comes from the wall clock. That is moved 3,650
    // days on, to 2035-06-14, a day not refreshed before; market hours are off because a cleared
    // clock has no open phase.
    wall.set(kOpenBellMs + 10 * 365 * kDayMs);
    context.refresh_session_calibration(false);
    EXPECT_EQ(calibration_fetches, fetched + 2);
}

TEST_F(MarketContextTest, TheEarningsRefreshAsksForTheTickersOnTheClocksDateWithTheContextFree) {
    context.set_clock(open_clock());
    host.set_calendars(testing::tradier_calendar_body("2025-06-16"));
    host.set_during_call([this] { static_cast<void>(context.market()); });
    context.refresh_earnings({"KSTR"});
    ASSERT_EQ(host.asked_symbols().size(), 1u);
    EXPECT_EQ(host.asked_symbols()[0], std::vector<std::string>{"KSTR"});
    EXPECT_TRUE(context.earnings_before_next_session("KSTR", "2025-06-16"));
    EXPECT_FALSE(context.earnings_before_next_session("KSTR", "2025-06-17"));
    EXPECT_FALSE(context.earnings_before_next_session("OTHR", "2025-06-16"));
    EXPECT_GT(context.calendar_size(), 0u);

    // The same date and tickers ask nothing again.
    context.refresh_earnings({"KSTR"});
    EXPECT_EQ(host.asked_symbols().size(), 1u);

    // A held swing flattens for it only while the desk says so.
    SymbolPassWork work;
    work.symbol = "KSTR";
    work.clock = open_clock();
    auto views = std::make_shared<SettingsViews>();
    views->desk.earnings_flatten_swing = true;
    // The work shares the same settings object, so the change to the flag further down reaches it
    // without being assigned again.
    work.views = views;
    EXPECT_TRUE(context.earnings_flatten_due(work));
    views->desk.earnings_flatten_swing = false;
    EXPECT_FALSE(context.earnings_flatten_due(work));
}

TEST_F(MarketContextTest, AReportAfterTheCloseComesBeforeTheNextSessionOnlyAndOutlivesTheContext) {
    context.set_clock(open_clock());
    host.set_calendars(testing::tradier_calendar_body("2025-06-16"));
    context.refresh_earnings({"KSTR"});
    ASSERT_EQ(host.asked_symbols().size(), 1u);
    // Reported after the close on the 16th: before the session after the
    // 16th, not before the 16th's own session.
    const struct {
        const char* symbol;
        const char* date;
        bool before;
    } kCases[] = {{"KSTR", "2025-06-16", true},
                  {"KSTR", "2025-06-13", false},
                  {"KSTR", "2025-06-17", false},
                  {"OTHR", "2025-06-16", false}};
    for (const auto& c : kCases) {
        EXPECT_EQ(context.earnings_before_next_session(c.symbol, c.date), c.before) << c.symbol << " " << c.date;
    }

    // The cache outlives the context: a new one on the folder knows the date
    // before it asks.
    FakeContextHost fresh_host;
    MarketContext fresh{fresh_host, wall, steady, folder.str() + "/", "", "http://127.0.0.1:9"};
    fresh.set_calibration_fetch_hook([] {});
    // Loading reads the calendar the first context saved in this folder. The new host has been
    // asked for nothing, so the answer can come only from that file.
    fresh.load();
    EXPECT_TRUE(fresh.earnings_before_next_session("KSTR", "2025-06-16"));
    EXPECT_TRUE(fresh_host.asked_symbols().empty());
}

TEST_F(MarketContextTest, ABrokenCalendarReplyLeavesTheCalendarAsItWas) {
    context.set_clock(open_clock());
    const std::size_t before = context.calendar_size();
    // The bodies are empty, cut off, null, an object in place of a list, and a list whose items
    // are not objects.
    for (const char* body : {"", "[", "null", R"({"not":"a list"})", "[1,2,3]"}) {
        host.set_calendars(body);
        context.refresh_earnings({"KSTR"});
        EXPECT_EQ(context.calendar_size(), before) << body;
        EXPECT_FALSE(context.earnings_before_next_session("KSTR", "2025-06-16")) << body;
        // Moves past the retry gap, so that the next body is really asked for instead of being
        // skipped as too early.
        steady.advance(kEarningsRetryMs);
    }
}

}  // namespace
}  // namespace kestrune
