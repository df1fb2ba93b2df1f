#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_pass_probe.h"
#include "desk/firing_lead.h"
#include "desk/pass_bars.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

using testing::clock_reply;
using testing::daily_history;
using testing::path;
using testing::prior_opens;
using testing::timesales;

constexpr std::int64_t kMondayMorningMs = testing::kPassMondayMorningMs;
const char* const kTimesales = "/markets/timesales";
const char* const kHistory = "/markets/history";

HttpReply no_series() { return HttpReply::text(200, R"({"series":null})"); }

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The records of one kind in the desk's journal day files, in order.
std::vector<nlohmann::json> journal_lines(const std::string& folder, const std::string& kind) {
    std::vector<nlohmann::json> records;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("session_") || entry.path().extension() != ".jsonl") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("kind", "") == kind) records.push_back(std::move(record));
        }
    }
    return records;
}

class SymbolPass : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    SymbolPass() {
        folder.wall.set(kMondayMorningMs);
        tradier.reply("GET", "/markets/clock", clock_reply("open"));
        tradier.reply("GET", kHistory, HttpReply::text(200, R"({"history":null})"));
        tradier.reply("GET", kTimesales, no_series());
        engine = make_engine(engine_options());
    }

    void connect_with_books(bool swing_long, bool day_long) {
        engine->settings().set_book_enabled(BookKind::swing_long, swing_long);
        engine->settings().set_book_enabled(BookKind::day_long, day_long);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        SymbolState row;
        row.symbol = "KSTR";
        EnginePassProbe::put_row(*engine, row);
    }

    SymbolState pass() {
        engine->passes().run("KSTR");
        return *engine->symbol_row("KSTR");
    }

    std::unique_ptr<Engine> engine;
};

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
    EXPECT_EQ(EnginePassProbe::gate_count(*engine, row.verdict.gate.empty() ? "unknown" : row.verdict.gate), 1);
}

TEST_F(SymbolPass, AReportBeforeTomorrowsOpenPutsTheBookInsideTheEventWindow) {
    struct Case {
        const char* earnings;
        bool vetoed;
    };
    const Case cases[] = {
        {R"([{"date":"2025-06-17","symbol":"KSTR","when":"BMO"}])", true},
        {R"([{"date":"2025-06-30","symbol":"KSTR","when":"BMO"}])", false},
        {R"([{"date":"2025-06-17","symbol":"OTHR","when":"BMO"}])", false},
    };
    tradier.reply("GET", kTimesales, HttpReply::text(200, timesales(3, 390, 60, 60)));
    for (const Case& c : cases) {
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
    std::vector<nlohmann::json> decisions = journal_lines(folder.data(), "decision");
    ASSERT_EQ(decisions.size(), 1U);
    const nlohmann::json& decision = decisions.front();
    EXPECT_EQ(decision.value("symbol", ""), "KSTR");
    const std::string lead = decision.value("book", "");
    EXPECT_EQ(row.reasons.front(), "Active book: " + lead);
    ASSERT_TRUE(decision.contains("peer")) << joined(row.reasons);
    EXPECT_EQ(decision["peer"].value("book", ""), lead == "swing_long" ? "day_long" : "swing_long");

    // The same decision at the next due pass is not written again.
    folder.steady.advance(46'000);
    folder.wall.advance(46'000);
    const std::int64_t gate_calls = EnginePassProbe::gate_count(*engine, row.verdict.gate.empty() ? "unknown" : row.verdict.gate);
    const SymbolState again = pass();
    ASSERT_GT(EnginePassProbe::gate_count(*engine, again.verdict.gate.empty() ? "unknown" : again.verdict.gate),
              again.verdict.gate == row.verdict.gate ? gate_calls : 0);
    EXPECT_EQ(journal_lines(folder.data(), "decision").size(), 1U);
}

TEST_F(SymbolPass, SwingBookFallsBackToRestMinuteBars) {
    // The desk's history read fails, so the desk has no history for the
    // date; the pass's own REST read of 1-minute bars gives twelve sessions,
    // enough for an hourly series.
    connect_with_books(true, false);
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
    tradier.reply_in_turn("GET", kTimesales,
                          {FakeTradier::server_error(), FakeTradier::server_error(),
                           HttpReply::text(200, timesales(40, 26, 900, 4))});
    const SymbolState row = pass();
    ASSERT_FALSE(row.reasons.empty());
    EXPECT_EQ(row.reasons.front(), "Active book: swing_long") << joined(row.reasons);
    EXPECT_TRUE(has_line_starting(row.reasons, "swing_long  ")) << joined(row.reasons);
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
    EXPECT_EQ(engine->market_feed().daily_cache_size(), 1U);
    EXPECT_TRUE(row.snapshots[3].valid);
}

// A sector fund whose daily closes move as KSTR's do over its `days`
// prior sessions (see daily_history).
SectorSeries fund_following_kstr(const std::string& fund, int days) {
    SectorSeries series{fund, {}};
    int i = 0;
    for (const std::int64_t open : prior_opens(days)) {
        const std::time_t t = static_cast<std::time_t>(open);
        std::tm parts{};
        gmtime_r(&t, &parts);
        const std::int32_t date = (parts.tm_year + 1900) * 10'000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
        series.closes.push_back(DatedClose{date, 2 * path(i * 7 + 7)});
        ++i;
    }
    return series;
}

// A fund that zig-zags against nothing KSTR does.
SectorSeries unrelated_fund(const std::string& fund, const SectorSeries& dates) {
    SectorSeries series{fund, dates.closes};
    for (std::size_t i = 0; i < series.closes.size(); ++i) series.closes[i].close = i % 2 == 0 ? 50 : 51;
    return series;
}

TEST_F(SymbolPass, AnUnlistedTickerLearnsItsSectorFromItsDailyCloses) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        tradier.reply("GET", kHistory, HttpReply::text(200, daily_history(c.daily_bars)));
        engine = make_engine(engine_options());
        if (c.sector_closes) {
            const SectorSeries xlf = fund_following_kstr("XLF", c.daily_bars);
            EnginePassProbe::set_sector_trends(*engine, {unrelated_fund("XLK", xlf), xlf});
        }
        connect_with_books(true, false);
        pass();
        EXPECT_EQ(EnginePassProbe::sector_learned(*engine, "KSTR"), *c.sector != '\0');
        if (*c.sector != '\0') {
            EXPECT_EQ(engine->market().symbol_sector("KSTR"), c.sector);
        }
    }
}

TEST_F(SymbolPass, ClosedMarketReadsNoIntradayBarsAndWaitsForBars) {
    tradier.reply("GET", "/markets/clock", clock_reply("closed"));
    connect_with_books(true, true);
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
    EXPECT_EQ(row.reasons.front().rfind("Desk 1m clock bootstrapping", 0), 0U);
}

TEST_F(SymbolPass, DisconnectedDeskChangesNothing) {
    SymbolState row;
    row.symbol = "KSTR";
    row.last_price = 5;
    EnginePassProbe::put_row(*engine, row);
    engine->passes().run("KSTR");
    EXPECT_DOUBLE_EQ(engine->symbol_row("KSTR")->last_price, 5);
    EXPECT_TRUE(engine->symbol_row("KSTR")->reasons.empty());
}

TEST_F(SymbolPass, APassThatIsNotDueOnlyMarksAndSavesTheRow) {
    tradier.reply("GET", kHistory, HttpReply::text(200, daily_history(250)));
    connect_with_books(true, false);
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
    ASSERT_EQ(EnginePassProbe::gate_count(*engine, gate), 1);

    // Three seconds on the row is not due (5 s near an entry, else 45 s).
    folder.steady.advance(3'000);
    folder.wall.advance(3'000);
    quote_at(102.25);
    const SymbolState marked = pass();
    EXPECT_DOUBLE_EQ(marked.last_price, 102.25);
    EXPECT_EQ(marked.reasons, scored.reasons);
    EXPECT_EQ(EnginePassProbe::gate_count(*engine, gate), 1);  // no book was asked
    EXPECT_EQ(tradier.requests_to(kHistory).size(), history_reads);

    // Due again: scored anew, the daily bars not read again so soon.
    folder.steady.advance(45'000);
    folder.wall.advance(45'000);
    const SymbolState rescored = pass();
    EXPECT_EQ(rescored.reasons.front(), "Active book: swing_long");
    EXPECT_EQ(EnginePassProbe::gate_count(*engine, rescored.verdict.gate.empty() ? "unknown" : rescored.verdict.gate),
              rescored.verdict.gate == gate ? 2 : 1);
    EXPECT_EQ(tradier.requests_to(kHistory).size(), history_reads);
}

TEST_F(SymbolPass, ABlockedEntryLeavesOneRecordAndOneExecutionGhost) {
    connect_with_books(false, true);
    EnginePassProbe::set_regime(*engine, "UNKNOWN");
    const BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
    for (int pass = 0; pass < 3; ++pass) {
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, 100);
        EnginePassProbe::gates_and_blocked_entries(*engine, work);
        EXPECT_EQ(work.trace.first_code, "regime_unknown");
        EXPECT_TRUE(work.candidate);
    }
    // Written although decision journaling is off: the market is open.
    const std::vector<nlohmann::json> records = journal_lines(folder.data(), "blocked_entry");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["block_reason"], "regime_unknown");
    EXPECT_EQ(records[0]["book"], "day_long");
    EXPECT_EQ(records[0]["side"], "long");
    EXPECT_EQ(records[0]["order_side"], "buy");
    EXPECT_DOUBLE_EQ(records[0]["price"].get<double>(), 100);
    const std::vector<BlockedGhost> ghosts = engine->passes().open_blocked_ghosts();
    ASSERT_EQ(ghosts.size(), 1U);
    EXPECT_EQ(ghosts[0].layer, "execution");
    EXPECT_EQ(ghosts[0].block_code, "regime_unknown");
    EXPECT_GT(ghosts[0].initial_risk, 0);
}

TEST_F(SymbolPass, ACandidateWithoutAGateRecordsUnclassified) {
    connect_with_books(false, true);
    EnginePassProbe::set_regime(*engine, "BULL_QUIET");
    SymbolState row = *engine->symbol_row("KSTR");
    row.tape_side = "short";  // a long lead on a short tape has no signal
    EnginePassProbe::put_row(*engine, row);
    SymbolPassWork work =
        EnginePassProbe::flat_work(*engine, "KSTR", firing_day_long(engine->settings().book(BookKind::day_long)), 100);
    work.row.reasons = {"Active book: day_long"};
    EnginePassProbe::gates_and_blocked_entries(*engine, work);
    EXPECT_EQ(work.trace.first_code, "tape_side_mismatch");
    const std::vector<nlohmann::json> records = journal_lines(folder.data(), "blocked_entry");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["block_reason"], "tape_side_mismatch");
}

TEST_F(SymbolPass, NothingIsWrittenWhileTheMarketIsNotOpen) {
    connect_with_books(false, true);
    EnginePassProbe::set_regime(*engine, "UNKNOWN");
    EnginePassProbe::set_market_text(*engine, "closed");
    SymbolPassWork work =
        EnginePassProbe::flat_work(*engine, "KSTR", firing_day_long(engine->settings().book(BookKind::day_long)), 100);
    EnginePassProbe::gates_and_blocked_entries(*engine, work);
    EXPECT_FALSE(work.candidate);
    EXPECT_TRUE(journal_lines(folder.data(), "blocked_entry").empty());
    EXPECT_TRUE(engine->passes().open_blocked_ghosts().empty());
}

TEST_F(SymbolPass, AnEntrySentOrAPositionEndsTheEpisode) {
    connect_with_books(false, true);
    EnginePassProbe::set_regime(*engine, "UNKNOWN");
    const BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
    SymbolPassWork blocked = EnginePassProbe::flat_work(*engine, "KSTR", lead, 100);
    EnginePassProbe::gates_and_blocked_entries(*engine, blocked);
    ASSERT_EQ(engine->passes().open_blocked_ghosts().size(), 1U);
    SymbolPassWork sent = EnginePassProbe::flat_work(*engine, "KSTR", lead, 100);
    sent.entry_sent = true;
    EnginePassProbe::gates_and_blocked_entries(*engine, sent);
    // The ghost stays open to be graded; the episode is over, so the next
    // block of the same book and side is a new episode.
    ASSERT_EQ(engine->passes().open_blocked_ghosts().size(), 1U);
    const BlockedGhostTrackerState state = EnginePassProbe::blocked_ghost_state(*engine);
    EXPECT_FALSE(state.episodes.contains("KSTR|day_long|long"));
}

}  // namespace
}  // namespace kestrune
