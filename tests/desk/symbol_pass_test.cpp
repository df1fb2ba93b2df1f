#include "desk/symbol_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/fake_account_host.h"
#include "desk/fake_context_host.h"
#include "desk/fake_feed_host.h"
#include "desk/fake_fill_host.h"
#include "desk/fake_pass_host.h"
#include "desk/fake_settings_host.h"
#include "desk/dated_closes.h"
#include "desk/firing_lead.h"
#include "desk/journal_records.h"
#include "desk/pass_bars.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"
#include "orders/sim_broker.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeAccountHost;
using testing::FakeClock;
using testing::FakeContextHost;
using testing::FakeDeskRecords;
using testing::FakeFeedHost;
using testing::FakeFillHost;
using testing::FakePassHost;
using testing::FakeSettingsHost;
using testing::TempDir;

constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern
constexpr const char* kTuesdayDate = "2025-01-14";
constexpr std::int64_t kMinute = 60'000;
const char* const kTicker = "KSTR";

SymbolState flat_row(const std::string& ticker) {
    SymbolState row;
    row.symbol = ticker;
    return row;
}

// A quote the stream gave long ago: it prices the pass but is not fed again.
Quote old_quote(const std::string& ticker, double bid, double ask) {
    Quote quote;
    quote.symbol = ticker;
    quote.bid = bid;
    quote.ask = ask;
    quote.last = (bid + ask) / 2;
    return quote;
}

// A quote the stream gave a moment ago: it prices the pass and is fed to
// the feed and the paper book.
Quote fresh_quote(const std::string& ticker, double bid, double ask, double last, std::int64_t now_ms) {
    Quote quote = old_quote(ticker, bid, ask);
    quote.last = last;
    quote.updated_ms = now_ms;
    return quote;
}

// A last price alone, from long ago: the pass is priced at it.
Quote last_only(const std::string& ticker, double last) {
    Quote quote;
    quote.symbol = ticker;
    quote.last = last;
    return quote;
}

BookEvaluation firing_swing_long(const SettingsRecord& settings) {
    BookEvaluation e = firing_day_long(settings);
    e.book = BookKind::swing_long;
    e.day = false;
    e.tape.day_book = false;
    return e;
}

// The pass over the desk's finished components, with a fake desk as its
// host.
class SymbolPassTest : public ::testing::Test {
protected:
    SymbolPassTest() {
        settings.load();
        context.set_market_text("open");
        host.put_row(flat_row(kTicker));
        host.put_quote(old_quote(kTicker, 99.9, 100.1));
    }

    std::string folder() const { return dir.str() + "/"; }

    // The pass's own first step on the host's row, with `lead` in place of
    // the books' evaluations.
    SymbolPassWork flat_work(const BookEvaluation& lead) {
        SymbolPassWork work;
        work.symbol = kTicker;
        work.views = settings.views();
        if (!pass.prepare(work)) ADD_FAILURE() << "no pass for " << kTicker;
        work.evaluations[book_index(lead.book)] = lead;
        work.lead = lead.book;
        work.lead_verdict = lead.verdict;
        work.atr = 1;
        return work;
    }

    // The flat row's entry gates and, past them, the plan, then the
    // blocked-entry record and the execution ghost of a candidate that sent
    // nothing.
    void gates_and_blocked_entries(SymbolPassWork& work) {
        pass.entry_gates(work);
        pass.execution_ghosts(work);
    }

    void set_regime(const std::string& name) {
        MarketRegime regime = context.regime();
        regime.regime_name = name;
        context.store_regime(regime);
    }

    // The wall clock and the broker's market clock at `ms`, market open, and
    // the session's equity anchor for its date as the day's first pass
    // leaves it in the folder.
    void at(std::int64_t ms) {
        wall.set(ms);
        const std::string date = eastern_date_string(ms);
        MarketClock clock;
        clock.state = "open";
        clock.date = date;
        clock.timestamp = ms / 1000;
        context.set_clock(clock);
        const nlohmann::json anchor = {{"paper_day", date},
                                       {"paper_equity", SimBroker::kDefaultStartCash},
                                       {"live_day", date},
                                       {"live_equity", SimBroker::kDefaultStartCash}};
        std::ofstream(folder() + "session_equity.json", std::ios::binary | std::ios::trunc) << anchor.dump();
        account.load_session(date);
    }

    std::vector<nlohmann::json> blocked_entries() const {
        return testing::journal_records(folder(), "blocked_entry");
    }

    TempDir dir;
    TempDir program;
    ScopedDataFolder data_folder{dir.str()};
    FakeClock wall{kTuesdayMorningMs};
    FakeClock steady{1'000'000};
    FakeSettingsHost settings_host;
    DeskSettings settings{settings_host, wall, SettingsPlaces{folder(), program.str() + "/"}};
    FakeFeedHost feed_host;
    MarketFeed feed{feed_host, wall, steady, folder() + "ticks"};
    FakeContextHost context_host;
    MarketContext context{context_host, wall, steady, folder(), program.str() + "/", "http://127.0.0.1:9"};
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder()};
    FakeFillHost fill_host;
    FakeDeskRecords records;
    FillBooks books{fill_host, records, paper, wall, folder()};
    DecisionJournal journal{folder(), wall};
    FakePassHost host;
    SymbolPass pass{host, feed, context, account, books, settings, journal, wall, folder()};
};

TEST_F(SymbolPassTest, ARowThatIsNotDueIsMarkedAndSavedOnceWithThePassBatch) {
    struct Case {
        const char* name;
        bool connected;
        bool row;
        std::size_t batches;
    };
    const Case cases[] = {
        {"not due", true, true, 1},
        {"no row", true, false, 0},
        {"not connected", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePassHost case_host;
        case_host.set_connected(c.connected);
        if (c.row) case_host.put_row(flat_row(kTicker));
        case_host.put_quote(old_quote(kTicker, 99.9, 100.1));
        SymbolPass case_pass{case_host, feed, context, account, books, settings, journal, wall, folder()};
        feed.mark_rest_fetch(kTicker);

        case_pass.run(kTicker);
        case_pass.flush_rows();  // nothing left to save twice

        ASSERT_EQ(case_host.batches().size(), c.batches);
        EXPECT_TRUE(case_host.saved_rows().empty());
        EXPECT_EQ(case_host.write_backs(), 0);
        if (c.batches == 0) continue;
        ASSERT_EQ(case_host.batches()[0].size(), 1U);
        EXPECT_DOUBLE_EQ(case_host.batches()[0][0].last_price, 100);
        EXPECT_DOUBLE_EQ(case_host.rows().at(kTicker).last_price, 100);
    }
}

TEST_F(SymbolPassTest, AWholePassSavesItsNotDueRowsInOneBatch) {
    host.put_row(flat_row("KSTQ"));
    host.put_quote(old_quote("KSTQ", 19.9, 20.1));
    feed.mark_rest_fetch(kTicker);
    feed.mark_rest_fetch("KSTQ");

    pass.run_all();
    pass.flush_rows();

    ASSERT_EQ(host.batches().size(), 1U);
    ASSERT_EQ(host.batches()[0].size(), 2U);
    EXPECT_DOUBLE_EQ(host.rows().at("KSTQ").last_price, 20);
    EXPECT_DOUBLE_EQ(host.rows().at(kTicker).last_price, 100);
}

TEST_F(SymbolPassTest, AScoredPassWithoutAnyCommitteeTapeEndsOnAStatusRow) {
    SymbolPassWork work;
    work.symbol = kTicker;
    work.views = settings.views();
    ASSERT_TRUE(pass.prepare(work));
    EXPECT_TRUE(work.market_open);
    EXPECT_DOUBLE_EQ(work.price, 100);

    pass.score_and_finish(work);  // the work holds no bars: no book can build a tape

    ASSERT_EQ(host.saved_rows().size(), 1U);
    const SymbolState& row = host.rows().at(kTicker);
    ASSERT_EQ(row.reasons.size(), 1U);
    EXPECT_EQ(row.reasons[0], "No committee had a tape yet \u2014 same quotes, waiting on history");
    EXPECT_DOUBLE_EQ(row.last_price, 100);
    EXPECT_TRUE(host.steps().empty());  // neither branch ran
    EXPECT_TRUE(host.sent().empty());
}

// A held row whose bars could not be read runs its stops and exits on the
// quote. When the desk's stop ended the reads, the row keeps what it had:
// no stand-in stops, no exit step, nothing written.
TEST_F(SymbolPassTest, AHeldRowWhoseBarReadsTheStopEndedKeepsWhatItHad) {
    struct Case {
        const char* name;
        ErrorCode failure;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"the peer failed", ErrorCode::transport, {"quote_exits", "live_gtc_upkeep"}},
        {"the stop ended them", ErrorCode::cancelled, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePassHost case_host;
        case_host.set_bar_failure(c.failure);
        SymbolState held = flat_row(kTicker);
        held.holding = true;
        held.qty = 10;
        held.avg_price = 100;
        case_host.put_row(held);
        case_host.put_quote(old_quote(kTicker, 99.9, 100.1));
        SymbolPass case_pass{case_host, feed, context, account, books, settings, journal, wall, folder()};

        case_pass.run(kTicker);

        EXPECT_EQ(case_host.steps(), c.steps);
        EXPECT_TRUE(case_host.sent().empty());
        const bool kept = c.steps.empty();
        EXPECT_EQ(case_host.write_backs(), kept ? 0 : 1);
        EXPECT_EQ(case_host.saved_rows().empty(), kept);
        EXPECT_EQ(case_host.rows().at(kTicker).reasons.empty(), kept);
    }
}

TEST_F(SymbolPassTest, AnEntryAGateBlocksOpensOneExecutionGhostAndSendsNothing) {
    settings.set_book_enabled(BookKind::day_long, true);
    MarketRegime regime = context.regime();
    regime.regime_name = "UNKNOWN";
    context.store_regime(regime);
    const BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
    for (int round = 0; round < 2; ++round) {
        SymbolPassWork work = flat_work(lead);

        gates_and_blocked_entries(work);

        EXPECT_TRUE(work.candidate);
        EXPECT_EQ(work.trace.first_code, "regime_unknown");
    }
    EXPECT_TRUE(host.sent().empty());
    // The second block of the same book and side is the same episode.
    const std::vector<BlockedGhost> ghosts = pass.open_blocked_ghosts();
    ASSERT_EQ(ghosts.size(), 1U);
    EXPECT_EQ(ghosts[0].layer, "execution");
    EXPECT_EQ(ghosts[0].block_code, "regime_unknown");
    EXPECT_EQ(ghosts[0].symbol, kTicker);
    EXPECT_TRUE(pass.ghost_state().episodes.contains("KSTR|day_long|long"));
}

TEST_F(SymbolPassTest, ABlockedEntryLeavesOneRecordAndOneExecutionGhost) {
    settings.set_book_enabled(BookKind::day_long, true);
    set_regime("UNKNOWN");
    const BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
    for (int round = 0; round < 3; ++round) {
        SymbolPassWork work = flat_work(lead);
        gates_and_blocked_entries(work);
        EXPECT_EQ(work.trace.first_code, "regime_unknown");
        EXPECT_TRUE(work.candidate);
    }
    // Written although decision journaling is off: the market is open.
    const std::vector<nlohmann::json> records = blocked_entries();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["block_reason"], "regime_unknown");
    EXPECT_EQ(records[0]["book"], "day_long");
    EXPECT_EQ(records[0]["side"], "long");
    EXPECT_EQ(records[0]["order_side"], "buy");
    EXPECT_DOUBLE_EQ(records[0]["price"].get<double>(), 100);
    const std::vector<BlockedGhost> ghosts = pass.open_blocked_ghosts();
    ASSERT_EQ(ghosts.size(), 1U);
    EXPECT_EQ(ghosts[0].layer, "execution");
    EXPECT_EQ(ghosts[0].block_code, "regime_unknown");
    EXPECT_GT(ghosts[0].initial_risk, 0);
}

TEST_F(SymbolPassTest, ACandidateWithoutAGateRecordsUnclassified) {
    settings.set_book_enabled(BookKind::day_long, true);
    set_regime("BULL_QUIET");
    SymbolState row = flat_row(kTicker);
    row.tape_side = "short";  // a long lead on a short tape has no signal
    host.put_row(row);
    SymbolPassWork work = flat_work(firing_day_long(settings.book(BookKind::day_long)));
    work.row.reasons = {"Active book: day_long"};
    gates_and_blocked_entries(work);
    EXPECT_EQ(work.trace.first_code, "tape_side_mismatch");
    const std::vector<nlohmann::json> records = blocked_entries();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["block_reason"], "tape_side_mismatch");
}

TEST_F(SymbolPassTest, NothingIsWrittenWhileTheMarketIsNotOpen) {
    settings.set_book_enabled(BookKind::day_long, true);
    set_regime("UNKNOWN");
    context.set_market_text("closed");
    SymbolPassWork work = flat_work(firing_day_long(settings.book(BookKind::day_long)));
    gates_and_blocked_entries(work);
    EXPECT_FALSE(work.candidate);
    EXPECT_TRUE(blocked_entries().empty());
    EXPECT_TRUE(pass.open_blocked_ghosts().empty());
}

TEST_F(SymbolPassTest, AnEntrySentOrAPositionEndsTheEpisode) {
    settings.set_book_enabled(BookKind::day_long, true);
    set_regime("UNKNOWN");
    const BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
    SymbolPassWork blocked = flat_work(lead);
    gates_and_blocked_entries(blocked);
    ASSERT_EQ(pass.open_blocked_ghosts().size(), 1U);
    SymbolPassWork sent = flat_work(lead);
    sent.entry_sent = true;
    gates_and_blocked_entries(sent);
    // The ghost stays open to be graded; the episode is over, so the next
    // block of the same book and side is a new episode.
    ASSERT_EQ(pass.open_blocked_ghosts().size(), 1U);
    EXPECT_FALSE(pass.ghost_state().episodes.contains("KSTR|day_long|long"));
}

TEST_F(SymbolPassTest, ABlockedEntrysGhostIsSteppedByItsOwnBookOnLaterPasses) {
    settings.set_book_enabled(BookKind::day_long, true);
    settings.set_book_enabled(BookKind::swing_long, true);
    set_regime("BULL_QUIET");
    at(testing::kPassMondayMorningMs);
    // One pass's step of the blocked ghosts at `price`, with `evaluation` as
    // the pass's only evaluated book.
    const auto step_ghosts = [this](const BookEvaluation& evaluation, double price) {
        host.put_quote(last_only(kTicker, price));
        const SymbolPassWork work = flat_work(evaluation);
        pass.step_blocked_ghosts(work);
    };

    const BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
    // Not armed: the entry is blocked and its ghost opens.
    host.put_quote(fresh_quote(kTicker, 100.00, 100.10, 100.05, wall.now_ms()));
    SymbolPassWork blocked = flat_work(lead);
    pass.flat_branch(blocked);
    pass.execution_ghosts(blocked);
    host.put_row(blocked.row);
    ASSERT_EQ(blocked.trace.first_code, "desk_not_armed");
    BlockedGhostTrackerState state = pass.ghost_state();
    ASSERT_EQ(state.open.size(), 1u);
    const BlockedGhost opened = state.open[0];
    EXPECT_EQ(opened.book, "day_long");
    EXPECT_EQ(opened.layer, "execution");
    ASSERT_GT(opened.stop_px, 0);

    // Another book's pass leaves it alone.
    at(testing::kPassMondayMorningMs + 10 * kMinute);
    step_ghosts(firing_swing_long(settings.book(BookKind::swing_long)), opened.stop_px - 1);
    state = pass.ghost_state();
    ASSERT_EQ(state.open.size(), 1u);
    EXPECT_DOUBLE_EQ(state.open[0].row.last_price, opened.row.last_price);

    // A book the pass did not read steps nothing either.
    BookEvaluation unread = lead;
    unread.evaluated = false;
    step_ghosts(unread, opened.stop_px - 1);
    ASSERT_EQ(pass.ghost_state().open.size(), 1u);

    // Its own book marks it in profit and keeps it open ...
    step_ghosts(lead, 100.40);
    state = pass.ghost_state();
    ASSERT_EQ(state.open.size(), 1u);
    EXPECT_DOUBLE_EQ(state.open[0].row.last_price, 100.40);
    EXPECT_DOUBLE_EQ(state.open[0].best_px, 100.40);

    // ... and closes and grades it once the price goes through the stop.
    at(testing::kPassMondayMorningMs + 20 * kMinute);
    step_ghosts(lead, opened.stop_px - 1);
    state = pass.ghost_state();
    EXPECT_TRUE(state.open.empty());
    ASSERT_EQ(state.recent.size(), 1u);
    EXPECT_EQ(state.recent[0].value("block_code", ""), "desk_not_armed");
    EXPECT_FALSE(state.recent[0].value("exit_reason", "").empty());
    EXPECT_EQ(state.recent[0].value("verdict", ""), "good_block");
}

// KSTR's daily bars on the `days` weekdays before the Monday, along the
// wavy path of the desk tests' bars.
std::vector<Bar> daily_bars_of_kstr(int days) {
    std::vector<Bar> bars;
    int i = 0;
    for (const std::int64_t open : testing::prior_opens(days)) {
        Bar bar;
        bar.t_ms = open * 1000;
        bar.open = testing::path(i * 7);
        bar.close = testing::path(i * 7 + 7);
        bar.high = std::max(bar.open, bar.close) + 0.8;
        bar.low = std::min(bar.open, bar.close) - 0.8;
        bar.volume = 2'000'000 + i * 1'000;
        bars.push_back(bar);
        ++i;
    }
    return bars;
}

// A sector fund whose daily closes move as KSTR's do.
SectorSeries fund_following(const std::string& fund, const std::vector<Bar>& kstr) {
    SectorSeries series{fund, dated_closes(kstr)};
    for (DatedClose& close : series.closes) close.close *= 2;
    return series;
}

// A fund that zig-zags against nothing KSTR does.
SectorSeries unrelated_fund(const std::string& fund, const SectorSeries& dates) {
    SectorSeries series{fund, dates.closes};
    for (std::size_t i = 0; i < series.closes.size(); ++i) series.closes[i].close = i % 2 == 0 ? 50 : 51;
    return series;
}

TEST_F(SymbolPassTest, AnUnlistedTickerLearnsItsSectorFromTheDailyBarsItsPassReads) {
    struct Case {
        const char* name;
        int daily_bars;
        bool sector_closes;
        const char* sector;  // empty: nothing learned
    };
    const Case cases[] = {
        {"follows XLF", 250, true, "XLF"},
        {"no sector closes yet", 250, false, "UNCLASSIFIED"},
        {"40 bars are enough", 40, true, "XLF"},
        {"39 bars are too few", 39, true, ""},
    };
    settings.set_book_enabled(BookKind::swing_long, true);
    wall.set(testing::kPassMondayMorningMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bar> daily = daily_bars_of_kstr(c.daily_bars);
        FakeContextHost case_context_host;
        MarketContext case_context{case_context_host, wall, steady, folder(), program.str() + "/",
                                   "http://127.0.0.1:9"};
        case_context.set_market_text("open");
        if (c.sector_closes) {
            const SectorSeries xlf = fund_following("XLF", daily);
            case_context.store_sector_trends({unrelated_fund("XLK", xlf), xlf});
        }
        FakeFeedHost case_feed_host;
        MarketFeed case_feed{case_feed_host, wall, steady, folder() + "ticks"};
        FakePassHost case_host;
        case_host.put_row(flat_row(kTicker));
        case_host.put_quote(old_quote(kTicker, 99.9, 100.1));
        case_host.put_daily_bars(kTicker, daily);
        SymbolPass case_pass{case_host, case_feed, case_context, account, books, settings, journal, wall, folder()};

        case_pass.run(kTicker);

        EXPECT_EQ(case_context.learned_sector(kTicker).has_value(), *c.sector != '\0');
        if (*c.sector != '\0') {
            EXPECT_EQ(case_context.symbol_sector(kTicker), c.sector);
        }
    }
}

// A gentle climb of `count` bars of `step_ms`, the last starting one step
// before `end_ms`, each of `volume` shares.
std::vector<Bar> climbing_bars(int count, std::int64_t step_ms, std::int64_t end_ms, double volume) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) {
        Bar bar;
        bar.t_ms = end_ms - static_cast<std::int64_t>(count - i) * step_ms;
        bar.open = 100 + 0.05 * i;
        bar.close = bar.open + 0.05;
        bar.high = bar.close + 0.1;
        bar.low = bar.open - 0.1;
        bar.volume = volume;
        bars.push_back(bar);
    }
    return bars;
}

// The next bar of a climb, at `volume` shares.
void climb_on(std::vector<Bar>& bars, std::int64_t step_ms, double volume) {
    Bar bar = bars.back();
    bar.t_ms += step_ms;
    bar.open = bar.close;
    bar.close += 0.05;
    bar.high = bar.close + 0.1;
    bar.low = bar.open - 0.1;
    bar.volume = volume;
    bars.push_back(bar);
}

// The day and swing books of one symbol read different frames, so each
// must weigh its own regime sightings: one book's class must not leak into
// the other's, and a book's class moves only after its own dwell of new
// bars.
TEST_F(SymbolPassTest, EachBookOfASymbolKeepsItsOwnRegimeClassAcrossPasses) {
    constexpr double kFull = 10'000;
    constexpr double kThin = 2'000;
    settings.set_book_enabled(BookKind::swing_long, true);
    settings.set_book_enabled(BookKind::day_long, true);
    at(testing::kPassMondayMorningMs);
    // One climb on both frames; the swing frame's last hours trade thin, so
    // it alone reads as a volatility crush.
    std::vector<Bar> swing_bars = climbing_bars(190, 60 * kMinute, wall.now_ms() - 10 * 60 * kMinute, kFull);
    for (int i = 0; i < 10; ++i) climb_on(swing_bars, 60 * kMinute, kThin);
    std::vector<Bar> day_bars = climbing_bars(200, 5 * kMinute, wall.now_ms(), kFull);
    struct Classes {
        std::string swing;
        std::string day;
    };
    const auto score = [&] {
        SymbolPassWork work;
        work.symbol = kTicker;
        work.views = settings.views();
        if (!pass.prepare(work)) ADD_FAILURE() << "no pass for " << kTicker;
        BarSeries swing;
        swing.bars = swing_bars;
        BarSeries day;
        day.bars = day_bars;
        day.day = true;
        work.swing = std::make_shared<const BarSeries>(std::move(swing));
        work.day = std::make_shared<const BarSeries>(std::move(day));
        pass.score_and_finish(work);
        const BookEvaluation& swing_long = work.evaluations[book_index(BookKind::swing_long)];
        const BookEvaluation& day_long = work.evaluations[book_index(BookKind::day_long)];
        EXPECT_TRUE(swing_long.evaluated);
        EXPECT_TRUE(day_long.evaluated);
        return Classes{swing_long.tape.regime_class, day_long.tape.regime_class};
    };

    Classes classes = score();
    EXPECT_EQ(classes.swing, "VOL_CRUSH");
    EXPECT_EQ(classes.day, "TRANSITION");

    // The day frame now trades thin too: each new 5-minute bar reads as a
    // crush, but the day book keeps its class until it has seen the dwell's
    // worth of them, while the swing book, on no new bar, keeps its own.
    const int dwell = settings.book(BookKind::day_long).regime_dwell_bars;
    ASSERT_GT(dwell, 1);
    for (int bar = 1; bar <= dwell; ++bar) {
        SCOPED_TRACE("thin day bar " + std::to_string(bar));
        at(wall.now_ms() + 5 * kMinute);
        climb_on(day_bars, 5 * kMinute, kThin);
        classes = score();
        EXPECT_EQ(classes.swing, "VOL_CRUSH");
        EXPECT_EQ(classes.day, bar < dwell ? "TRANSITION" : "VOL_CRUSH");
    }
}

TEST_F(SymbolPassTest, ThePassOrderHasEveryRowOnce) {
    host.put_row(flat_row("KSTQ"));
    SymbolState held = flat_row("KSTH");
    held.holding = true;
    held.qty = 10;
    host.put_row(held);
    const std::vector<std::string> order = pass.order();
    ASSERT_EQ(order.size(), 3U);
    EXPECT_EQ(std::count(order.begin(), order.end(), "KSTH"), 1);
}

// The entry side of a desk in a bull regime with the day_long book on and a
// firing day_long lead: the flat branch of one pass at a quote, on the row
// the fake desk holds, written back to it.
class EntryTicketPass : public SymbolPassTest {
protected:
    EntryTicketPass() {
        settings.set_book_enabled(BookKind::day_long, true);
        MarketRegime regime = context.regime();
        regime.regime_name = "BULL_QUIET";
        context.store_regime(regime);
        // The session starts at the account's own equity, as the day's
        // first pass leaves the anchor: no loss so far.
        const nlohmann::json anchor = {{"paper_day", kTuesdayDate}, {"paper_equity", SimBroker::kDefaultStartCash}};
        std::ofstream(folder() + "session_equity.json", std::ios::binary | std::ios::trunc) << anchor.dump();
        account.load_session(kTuesdayDate);
    }

    SymbolPassWork flat_pass(const std::string& ticker, double bid, double ask, double last, double atr = 1) {
        BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
        lead.tape.trigger.atr = atr;
        Quote quote;
        quote.symbol = ticker;
        quote.bid = bid;
        quote.ask = ask;
        quote.last = last;
        quote.updated_ms = wall.now_ms();
        host.put_quote(quote);
        SymbolPassWork work;
        work.symbol = ticker;
        work.views = settings.views();
        EXPECT_TRUE(pass.prepare(work));
        work.price = last;
        work.quote = quote;
        work.quote_fresh = true;
        work.evaluations[book_index(lead.book)] = lead;
        work.lead = lead.book;
        work.lead_verdict = lead.verdict;
        work.atr = atr > 0 ? atr : 1;
        pass.flat_branch(work);
        pass.execution_ghosts(work);
        host.put_row(work.row);
        return work;
    }
    SymbolPassWork flat_pass(double bid, double ask, double last, double atr = 1) {
        return flat_pass(kTicker, bid, ask, last, atr);
    }
};

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST_F(EntryTicketPass, AnUnarmedDeskPlansTheEntryAndSendsNothing) {
    const SymbolPassWork work = flat_pass(100.00, 100.10, 100.05);
    EXPECT_FALSE(work.entry_sent);
    EXPECT_GT(work.row.planned_buy_qty, 0);
    EXPECT_GT(work.row.planned_buy_limit, 0);
    EXPECT_TRUE(has_line(work.row.reasons, "Setup ready \u2014 Start trading to rest the day-limit"))
        << ::testing::PrintToString(work.row.reasons);
    EXPECT_EQ(work.trace.first_code, "desk_not_armed");
    EXPECT_FALSE(work.row.has_pending_order());
    EXPECT_TRUE(host.sent().empty());
}

TEST_F(EntryTicketPass, AnArmedTicketGoesOutOnceAtTheAskWhenThePlanIsAboveIt) {
    host.set_armed(true);
    // The ask under the plan: the ticket takes the ask.
    const SymbolPassWork work = flat_pass(99.95, 100.02, 100.05);
    ASSERT_TRUE(work.entry_sent) << ::testing::PrintToString(work.row.reasons);
    ASSERT_EQ(host.sent().size(), 1U);
    const OrderRequest& ticket = host.sent()[0];
    EXPECT_EQ(ticket.side, OrderSide::buy);
    EXPECT_EQ(ticket.type, "limit");
    EXPECT_EQ(ticket.duration, "day");
    EXPECT_DOUBLE_EQ(ticket.limit_price, 100.02);
    EXPECT_EQ(ticket.quantity, work.sized_shares);
    EXPECT_GT(work.sized_shares, 0);
    EXPECT_LE(ticket.limit_price, work.row.planned_buy_limit);
    EXPECT_EQ(work.row.entry_book, "day_long");
    EXPECT_TRUE(work.row.day_entry);
    EXPECT_EQ(work.row.qty, 0) << "a pass books nothing: the fill is the desk's to book";

    // The entry works now: the next pass sends nothing more.
    const SymbolPassWork again = flat_pass(99.95, 100.02, 100.05);
    EXPECT_FALSE(again.entry_sent);
    EXPECT_EQ(host.sent().size(), 1U);
}

TEST_F(EntryTicketPass, ARestingEntryLeftBehindIsPulledAndThePlanDropped) {
    host.set_armed(true);
    const SymbolPassWork sent = flat_pass(100.00, 100.10, 100.05);
    ASSERT_TRUE(sent.entry_sent);
    ASSERT_TRUE(sent.row.has_pending_order());
    EXPECT_DOUBLE_EQ(sent.row.pending_limit_price, 100.05);  // the plan, under the ask

    // The tape runs three ATR away from the resting limit.
    const SymbolPassWork pulled = flat_pass(103.00, 103.10, 103.05);
    EXPECT_EQ(pulled.pass_code, "entry_limit_left_behind");
    EXPECT_TRUE(has_line(pulled.row.reasons, "Resting entry left behind (limit 100.05 vs 103.10"))
        << ::testing::PrintToString(pulled.row.reasons);
    EXPECT_EQ(host.sent().size(), 1U) << "no new ticket chases the tape";
}

TEST_F(EntryTicketPass, AnEntryWhoseSendHasNoKnownOutcomeIsNeverPulled) {
    host.set_armed(true);
    SymbolState row = flat_row(kTicker);
    row.working = true;
    row.pending_side = OrderSide::buy;
    row.pending_qty = 10;
    row.pending_limit_price = 100.05;
    row.pending_status = "unknown";
    row.pending_client_id = "kv-entry-1";
    row.planned_buy_limit = 100.05;
    row.planned_buy_qty = 10;
    host.put_row(row);

    // Three ATR away: left behind, but the order may stand at the broker.
    const SymbolPassWork work = flat_pass(103.00, 103.10, 103.05);
    EXPECT_TRUE(work.pass_code.empty());
    EXPECT_TRUE(work.row.working);
    EXPECT_EQ(work.row.pending_client_id, "kv-entry-1");
    EXPECT_EQ(work.row.pending_status, "unknown");
    EXPECT_DOUBLE_EQ(work.row.planned_buy_limit, 100.05);
    EXPECT_TRUE(host.sent().empty());
}

TEST_F(EntryTicketPass, NoTicketGoesOutAtALimitThatIsNoPriceOrOverTheBuyingPower) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    host.set_armed(true);
    struct Case {
        const char* name;
        double bid, ask, last, atr;
    };
    const Case cases[] = {
        {"NaN quote", kNaN, kNaN, 100.05, 1},
        {"zero quote", 0, 0, 100.05, 1},
        {"crossed quote", 100.20, 99.90, 100.05, 1},
        {"zero ATR", 99.95, 100.02, 100.05, 0},
        {"NaN last", 99.95, 100.02, kNaN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.put_row(flat_row(kTicker));
        const std::size_t sent_before = host.sent().size();
        const SymbolPassWork work = flat_pass(c.bid, c.ask, c.last, c.atr);
        const SymbolState& row = work.row;
        if (row.has_pending_order()) {
            EXPECT_TRUE(std::isfinite(row.pending_limit_price) && row.pending_limit_price > 0);
            EXPECT_LE(row.pending_limit_price, row.planned_buy_limit);
        }
        for (std::size_t i = sent_before; i < host.sent().size(); ++i) {
            const OrderRequest& ticket = host.sent()[i];
            EXPECT_TRUE(std::isfinite(ticket.limit_price) && ticket.limit_price > 0);
            EXPECT_GE(ticket.quantity, 1);
            EXPECT_LE(ticket.quantity, work.sized_shares);
            EXPECT_LE(ticket.quantity * ticket.limit_price, 100'000) << "the fake desk's buying power";
        }
    }
}

// Every ticket the day_long book sends counts toward its daily cap, on any
// ticker: with a cap of N the N+1st firing name of the day is refused by the
// cap gate, and the next Eastern day starts the count again.
TEST_F(EntryTicketPass, EveryTicketCountsTowardTheBooksDailyEntryCap) {
    host.set_armed(true);
    const auto fire = [&](const std::string& ticker) {
        host.put_row(flat_row(ticker));
        return flat_pass(ticker, 19.95, 20.02, 20.05);
    };
    // Room for every entry of the test: cheap lots, a wide sector cap and
    // portfolio risk ceiling, so only the entry cap refuses a ticket.
    SettingsRecord desk = settings.desk();
    desk.max_sector_positions = 6;
    desk.max_portfolio_risk_pct = 20;
    desk.max_position_pct = 5;
    desk.max_dollar_risk_pct = 0.25;
    settings.apply_desk(desk, false);
    for (const int cap : {1, 3}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        SettingsRecord day = settings.book(BookKind::day_long);
        day.max_entries_per_day = cap;
        settings.apply_book(BookKind::day_long, day, false);
        std::vector<std::string> tickers;
        for (int n = 0; n <= cap; ++n) tickers.push_back("K" + std::to_string(cap) + static_cast<char>('A' + n));
        for (int n = 0; n < cap; ++n) {
            const SymbolPassWork sent = fire(tickers[n]);
            EXPECT_TRUE(sent.entry_sent) << tickers[n] << " " << sent.trace.first_code;
        }
        const SymbolPassWork refused = fire(tickers[cap]);
        EXPECT_FALSE(refused.entry_sent);
        EXPECT_EQ(refused.trace.first_code, "max_entries_per_day");
        EXPECT_TRUE(has_line(refused.row.reasons,
                             "Daily entry cap \u2014 this book has opened its limit for the session"));

        // The next Eastern day counts afresh.
        wall.advance(86'400'000);
        const SymbolPassWork next_day = fire(tickers[cap]);
        EXPECT_TRUE(next_day.entry_sent) << next_day.trace.first_code;
        wall.advance(86'400'000);
    }
}

}  // namespace
}  // namespace kestrune
