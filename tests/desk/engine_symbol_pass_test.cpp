/*
 * Runs single scoring passes over one watched symbol, KSTR, and checks which bars feed the books,
 * what the row then says, and what is counted and journaled. Each test sets the fake broker's
 * replies, connects with chosen books and calls pass(), which empties the history queue before it
 * runs the symbol. The row's reasons name the active book and often the bar source, so they serve
 * as the evidence of the path taken. Gate counts and the number of broker requests show whether a
 * pass really scored or read again.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/journal_records.h"
#include "desk/pass_bars.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

using testing::clock_reply;
using testing::daily_history;
using testing::journal_records;
using testing::timesales;

constexpr std::int64_t kMondayMorningMs = testing::kPassMondayMorningMs;
const char* const kTimesales = "/markets/timesales";
const char* const kHistory = "/markets/history";

// A successful answer that holds no bars, unlike server_error(), which makes the read itself fail.
HttpReply no_series() { return HttpReply::text(200, R"({"series":null})"); }

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        // rfind with position 0 can only match at the start of the line, so "swing_long  " does
        // not match a line such as "Active book: swing_long".
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// Serves both as failure output and as one text to search when a phrase may stand in the middle of
// any reason.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// How many of the desk's scored passes led with a verdict on `gate`.
std::int64_t gate_count(const Engine& engine, const std::string& gate) {
    const GateCounts counts = engine.settings().gate_counts();
    const auto found = counts.find(gate);
    // A gate that has not been counted yet is missing from the map and reads as 0.
    return found == counts.end() ? 0 : found->second;
}

std::int64_t gate_count_of(const Engine& engine, const SymbolState& row) {
    // A verdict without a gate is counted under "unknown", so looking up the empty name would miss
    // it.
    return gate_count(engine, row.verdict.gate.empty() ? "unknown" : row.verdict.gate);
}

SymbolState kstr_row() {
    SymbolState row;
    row.symbol = "KSTR";
    return row;
}

class SymbolPass : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // Defaults for every test: an open market on a Monday morning, and broker reads that succeed
    // but bring no bars. A test that needs bars replaces the reply for that path.
    SymbolPass() {
        folder.wall.set(kMondayMorningMs);
        tradier.reply("GET", "/markets/clock", clock_reply("open"));
        tradier.reply("GET", kHistory, HttpReply::text(200, R"({"history":null})"));
        tradier.reply("GET", kTimesales, no_series());
        open_desk(kstr_row());
    }

    // A paper desk that watched KSTR before, its row as it left it.
    void open_desk(const SymbolState& row) {
        // The old engine has to be gone before the folder is seeded, so that two owners never work
        // on the same files.
        engine.reset();
        const Status seeded = testing::seed_desk_folder(folder.data(), folder.wall, {row});
        // A failed assertion returns from this helper only and leaves engine null, as it was reset
        // above.
        ASSERT_TRUE(seeded.ok()) << seeded.message();
        engine = make_engine(engine_options());
    }

    void connect_with_books(bool swing_long, bool day_long) {
        // The books are set before connecting, so the desk comes up with the choice in place.
        // Swing short is not touched here; AllBooksOffSaysSo depends on it being off already.
        engine->settings().set_book_enabled(BookKind::swing_long, swing_long);
        engine->settings().set_book_enabled(BookKind::day_long, day_long);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
    }

    SymbolState pass() {
        // History requests belong to the worker's queue; emptying it first makes the order of
        // broker reads predictable, which the tests that script replies in turn rely on.
        drain_history(*engine);
        engine->passes().run("KSTR");
        // Needs KSTR to be on the desk's table, which the seeded row ensures; the result is a copy
        // that later passes do not change.
        return *engine->symbol_row("KSTR");
    }

    std::unique_ptr<Engine> engine;
};

// The bar count follows from the reply: 3 sessions of 390 minutes plus 60 from this morning make
// 1'230 one-minute bars, and 1'230 / 5 = 246.
TEST_F(SymbolPass, DayBookScoresOnTheDesksOneMinuteBars) {
    // Three sessions and this morning's hour of 1-minute bars: 246 5-minute
    // bars once the desk has them.
    tradier.reply("GET", kTimesales, HttpReply::text(200, timesales(3, 390, 60, 60)));
    connect_with_books(false, true);
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "Active book: day_long") << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "5m day (1m desk, ")) << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "day_long  ")) << joined(row.reasons);
    EXPECT_GT(row.last_price, 0);
    EXPECT_EQ(gate_count_of(*engine, row), 1);
}

TEST_F(SymbolPass, AReportBeforeTomorrowsOpenPutsTheBookInsideTheEventWindow) {
    struct Case {
        const char* earnings;
        bool vetoed;
    };
    // Only the first report is both near and about KSTR. The second is two weeks off and the third
    // belongs to another symbol, so neither may veto.
    const Case cases[] = {
        {R"([{"date":"2025-06-17","symbol":"KSTR","when":"BMO"}])", true},
        {R"([{"date":"2025-06-30","symbol":"KSTR","when":"BMO"}])", false},
        {R"([{"date":"2025-06-17","symbol":"OTHR","when":"BMO"}])", false},
    };
    tradier.reply("GET", kTimesales, HttpReply::text(200, timesales(3, 390, 60, 60)));
    for (const Case& c : cases) {
        // The engine is rebuilt for each case so that it starts with that case's earnings file
        // already in the folder.
        engine.reset();
        folder.write(folder.data() + "earnings.json", c.earnings);
        engine = make_engine(engine_options());
        connect_with_books(false, true);
        const SymbolState row = pass();
        const bool vetoed = std::find(row.verdict.reasons.begin(), row.verdict.reasons.end(),
                                      "VETO: inside a known event window") != row.verdict.reasons.end();
        EXPECT_EQ(vetoed, c.vetoed) << c.earnings << "\n" << joined(row.verdict.reasons);
    }
}

TEST_F(SymbolPass, AScoredPassJournalsItsDecisionOnceWithTheOtherTapesBookAsPeer) {
    tradier.reply("GET", kTimesales, HttpReply::text(200, timesales(12, 390, 60, 60)));
    tradier.reply("GET", kHistory, HttpReply::text(200, daily_history(250)));
    connect_with_books(true, true);
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    std::vector<nlohmann::json> decisions = journal_records(folder.data(), "decision");
    ASSERT_EQ(decisions.size(), 1U);
    const nlohmann::json& decision = decisions.front();
    EXPECT_EQ(decision.value("symbol", ""), "KSTR");
    const std::string lead = decision.value("book", "");
    EXPECT_EQ(row.reasons.front(), "Active book: " + lead);
    ASSERT_TRUE(decision.contains("peer")) << joined(row.reasons);
    // Which book leads is left to the scoring; the test only requires that the peer is the other
    // one of the two enabled books.
    EXPECT_EQ(decision["peer"].value("book", ""), lead == "swing_long" ? "day_long" : "swing_long");

    // The same decision at the next due pass is not written again.
    folder.steady.advance(46'000);
    folder.wall.advance(46'000);
    const std::int64_t gate_calls = gate_count_of(*engine, row);
    const SymbolState again = pass();
    // Proves that the second pass really scored: with the same gate the count must pass its
    // earlier value, with a new gate it must be above 0. Without this, a skipped pass would also
    // leave a single decision in the journal.
    ASSERT_GT(gate_count_of(*engine, again), again.verdict.gate == row.verdict.gate ? gate_calls : 0);
    EXPECT_EQ(journal_records(folder.data(), "decision").size(), 1U);
}

TEST_F(SymbolPass, SwingBookFallsBackToRestMinuteBars) {
    // The desk's history read fails, so the desk has no history for the
    // date; the pass's own REST read of 1-minute bars gives twelve sessions,
    // enough for an hourly series.
    connect_with_books(true, false);
    // The replies are used up in order: the first goes to the history read that pass() drains, the
    // second to the pass's own read.
    tradier.reply_in_turn("GET", kTimesales,
                          {FakeTradier::server_error(), HttpReply::text(200, timesales(12, 390, 60, 60))});
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "Active book: swing_long") << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "1H swing (1m desk, ")) << joined(row.reasons);
    EXPECT_NE(joined(row.reasons).find(" (REST 1m fallback)"), std::string::npos) << joined(row.reasons);
}

TEST_F(SymbolPass, SwingBookFallsBackToRestQuarterHours) {
    connect_with_books(true, false);
    // Both one-minute reads fail, so the third answer goes to the quarter-hour read. It holds 40
    // sessions of 26 bars, as 26 x 15 minutes = 390, and 4 bars for this morning's hour.
    tradier.reply_in_turn("GET", kTimesales,
                          {FakeTradier::server_error(), FakeTradier::server_error(),
                           HttpReply::text(200, timesales(40, 26, 900, 4))});
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "Active book: swing_long") << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "swing_long  ")) << joined(row.reasons);
    // The missing labels tell the source: neither the one-minute bars nor the daily fallback may
    // have fed the score.
    EXPECT_EQ(joined(row.reasons).find("REST"), std::string::npos) << joined(row.reasons);
    EXPECT_EQ(joined(row.reasons).find("1m desk"), std::string::npos) << joined(row.reasons);
    EXPECT_EQ(joined(row.reasons).find("daily fallback"), std::string::npos) << joined(row.reasons);
}

TEST_F(SymbolPass, SwingBookFallsBackToDailyBarsAndCachesThem) {
    tradier.reply("GET", kHistory, HttpReply::text(200, daily_history(250)));
    connect_with_books(true, false);
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "Active book: swing_long") << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "daily fallback (250 bars)")) << joined(row.reasons);
    // One entry for the one symbol that was read.
    EXPECT_EQ(engine->market_feed().daily_cache_size(), 1U);
    EXPECT_TRUE(row.snapshots[3].valid);
}

TEST_F(SymbolPass, ClosedMarketReadsNoIntradayBarsAndWaitsForBars) {
    tradier.reply("GET", "/markets/clock", clock_reply("closed"));
    connect_with_books(true, true);
    // The history queue's request is the worker's, made before the pass.
    drain_history(*engine);
    // Counted after the queue is empty, so any further request would have to come from the pass.
    const std::size_t before = tradier.requests_to(kTimesales).size();
    const SymbolState row = pass();
    EXPECT_EQ(tradier.requests_to(kTimesales).size(), before);
    EXPECT_EQ(row.reasons, std::vector<std::string>{"Thinking \u2014 waiting for enough bars to score"});
}

TEST_F(SymbolPass, AllBooksOffSaysSo) {
    connect_with_books(false, false);
    const SymbolState row = pass();
    EXPECT_EQ(row.reasons,
              std::vector<std::string>{"All books off \u2014 tick Swing long, Swing short, or Day long on Connection"});
}

TEST_F(SymbolPass, BootstrappingDeskSaysItWaitsForHistory) {
    connect_with_books(false, true);
    const SymbolState row = pass();
    ASSERT_EQ(row.reasons.size(), 1U);
    // Just the start is compared, as the rest of the line may vary.
    EXPECT_EQ(row.reasons.front().rfind("Desk 1m clock bootstrapping", 0), 0U);
}

TEST_F(SymbolPass, DisconnectedDeskChangesNothing) {
    SymbolState row = kstr_row();
    row.last_price = 5;
    open_desk(row);
    // Shows that the seeded price was loaded, so finding 5 again after the run means the row was
    // left alone.
    ASSERT_DOUBLE_EQ(engine->symbol_row("KSTR")->last_price, 5);
    engine->passes().run("KSTR");
    EXPECT_DOUBLE_EQ(engine->symbol_row("KSTR")->last_price, 5);
    EXPECT_TRUE(engine->symbol_row("KSTR")->reasons.empty());
}

TEST_F(SymbolPass, APassThatIsNotDueOnlyMarksAndSavesTheRow) {
    tradier.reply("GET", kHistory, HttpReply::text(200, daily_history(250)));
    connect_with_books(true, false);
    // Makes the broker quote a new last price and fetches it at once, so the desk has the price
    // before the next pass.
    const auto quote_at = [&](double last) {
        tradier.reply("GET", "/markets/quotes",
                      HttpReply::text(200, R"({"quotes":{"quote":{"symbol":"KSTR","last":)" + std::to_string(last) +
                                               R"(,"bid":0,"ask":0,"trade_date":1750084200000}}})"));
        ASSERT_TRUE(engine->broker_session().tradier().quotes({"KSTR"}).ok());
    };
    quote_at(101.5);
    const SymbolState scored = pass();
    ASSERT_EQ(scored.reasons.front(), "Active book: swing_long");
    const std::size_t history_reads = tradier.requests_to(kHistory).size();
    const std::string gate = scored.verdict.gate.empty() ? "unknown" : scored.verdict.gate;
    ASSERT_EQ(gate_count(*engine, gate), 1);

    // Three seconds on the row is not due (5 s near an entry, else 45 s).
    folder.steady.advance(3'000);
    folder.wall.advance(3'000);
    quote_at(102.25);
    const SymbolState marked = pass();
    EXPECT_DOUBLE_EQ(marked.last_price, 102.25);
    EXPECT_EQ(marked.reasons, scored.reasons);
    EXPECT_EQ(gate_count(*engine, gate), 1);  // no book was asked
    EXPECT_EQ(tradier.requests_to(kHistory).size(), history_reads);

    // Due again: scored anew, the daily bars not read again so soon.
    folder.steady.advance(45'000);
    folder.wall.advance(45'000);
    // By now 3 + 45 = 48 seconds have gone by since the scored pass, more than the longest
    // interval of 45.
    const SymbolState rescored = pass();
    EXPECT_EQ(rescored.reasons.front(), "Active book: swing_long");
    // The same gate goes from 1 to 2; a different gate starts its own count at 1.
    EXPECT_EQ(gate_count_of(*engine, rescored), rescored.verdict.gate == gate ? 2 : 1);
    EXPECT_EQ(tradier.requests_to(kHistory).size(), history_reads);
}

}  // namespace
}  // namespace kestrune
