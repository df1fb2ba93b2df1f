/*
 * Runs Scout passes on a desk wired to the fake broker and checks what they leave behind: status
 * line, picks, watchlist, symbol rows and saved settings. A pass has its own thread, so a test
 * starts it with start_scout() or, for the schedule, tick_once(), waits on pass_ended() and only
 * then reads the results. Without auto-scout the picks wait for apply_scout_picks(); with it, the
 * pass applies them itself. Other cases cover a desk with no broker, a stop in mid-pass and
 * repeated passes.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_scout_fixture.h"
#include "support/eventually.h"

namespace kestrune {
namespace {

using testing::HttpReply;
using testing::two_quotes;

class EngineScout : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    EngineScout() {
        // The clock, the cached universe and the scripted replies are in place before the engine
        // is built, so that it never meets an unprepared folder or broker.
        testing::prepare_scout_broker(*this);
        engine = make_engine(engine_options());
    }

    void connect() {
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
    }

    // True at once if no pass is running, so it proves an end only after a start that returned
    // true; it says nothing about how the pass ended.
    bool pass_ended() const {
        return testing::eventually([this] { return !engine->scout_running(); });
    }

    static bool has_pick(const std::vector<ScoutPick>& picks, const std::string& symbol) {
        return std::any_of(picks.begin(), picks.end(), [&](const ScoutPick& pick) { return pick.symbol == symbol; });
    }

    // A member of the derived class, so it is destroyed before the base's folder and fake broker,
    // which it uses.
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineScout, WithoutABrokerThePassDoesNotStartAndTheStatusSaysWhy) {
    EXPECT_EQ(engine->scout_status(), "Idle \u2014 run Scout to rank liquid setups");
    EXPECT_FALSE(engine->start_scout());
    EXPECT_FALSE(engine->scout_running());
    EXPECT_EQ(engine->scout_status(), "Connect broker first (Tradier or Alpaca)");
}

TEST_F(EngineScout, APassStartedThroughTheDeskRanksTheBrokersNamesAndLeavesTheWatchlistAlone) {
    connect();
    // Taken after connect(), so that history read while connecting stays out of the count: the
    // pass itself adds AAPL, MSFT and SPY, which makes 3.
    const std::size_t history_before = tradier.requests_to("/markets/history").size();
    ASSERT_TRUE(engine->start_scout());
    ASSERT_TRUE(pass_ended());
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(engine->scout_status().rfind("Scout done: ", 0), 0U) << engine->scout_status();
    EXPECT_FLOAT_EQ(engine->scout_progress(), 1.0F);
    const std::vector<ScoutPick> picks = engine->scout_results();
    EXPECT_TRUE(has_pick(picks, "AAPL"));
    EXPECT_TRUE(has_pick(picks, "MSFT"));
    // One daily request per candidate and one for SPY: the pass read the
    // desk's broker, through the fake's history path.
    EXPECT_EQ(tradier.requests_to("/markets/history").size(), history_before + 3);
    // Auto-scout is off, so nothing is applied by the pass itself.
    EXPECT_EQ(engine->settings().desk().watchlist, std::vector<std::string>{"SPY"});
    // The reserve went back to the Tradier client that took it.
    EXPECT_EQ(engine->broker_session().tradier().rest_reserve(), 0);

    nlohmann::json report = engine->desk_status_report();
    EXPECT_EQ(report["scout_running"], false);
    EXPECT_EQ(report["scout_status"], engine->scout_status());
}

TEST_F(EngineScout, AnAutomaticPassPutsItsPassedPicksOnTheWatchlistWithRowsOnTheirSide) {
    SettingsRecord desk = engine->settings().desk();
    desk.enable_auto_scout = true;
    engine->settings().apply_desk(desk, false);
    connect();
    ASSERT_TRUE(engine->start_scout());
    ASSERT_TRUE(pass_ended());
    const std::vector<ScoutPick> picks = engine->scout_results();
    // The automatic pass prunes the Long Monitor's unlocked names (SPY)
    // before it adds the passed long picks.
    std::vector<std::string> expected;
    // The expected names keep the order of the results, since the comparison below is one of order
    // as well as content.
    for (const ScoutPick& pick : picks) {
        if (pick.passed && pick.side == "long") expected.push_back(pick.symbol);
    }
    ASSERT_FALSE(expected.empty()) << "no pick passed: " << engine->scout_status();
    EXPECT_EQ(engine->settings().desk().watchlist, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::optional<SymbolState> row = engine->symbol_row(expected[i]);
        ASSERT_TRUE(row.has_value()) << expected[i];
        EXPECT_EQ(row->tape_side, "long");
        EXPECT_EQ(row->qty, 0);
        EXPECT_GT(row->last_price, 0);
    }
    EXPECT_EQ(engine->scout_status().rfind("Long Monitor: added ", 0), 0U) << engine->scout_status();
    // SPY was the one name on the list and is not locked, hence the count of 1.
    EXPECT_NE(engine->scout_status().find(", dropped 1 unlocked long lead. Short Monitor unchanged."),
              std::string::npos)
        << engine->scout_status();
    EXPECT_EQ(engine->watchlist_save_error(), engine->scout_status());
    EXPECT_FALSE(engine->symbol_row("SPY").has_value());
    // Saved with the settings.
    const nlohmann::json saved = testing::DeskFolder::read_json(folder.data() + "settings.json");
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["watchlist"].size(), expected.size());

    // A second apply of the same picks adds nothing and says so.
    engine->apply_scout_picks(false);
    EXPECT_EQ(engine->settings().desk().watchlist, expected);
    EXPECT_EQ(engine->scout_status(), "No new YES picks to add (already on the matching Monitor, or none passed).");
}

TEST_F(EngineScout, AManualApplyKeepsTheListAndWritesEachPassedPicksLeadIntoItsRow) {
    connect();
    ASSERT_TRUE(engine->start_scout());
    ASSERT_TRUE(pass_ended());
    // A manual apply appends: SPY stays first and the passed long picks follow in result order.
    std::vector<std::string> expected = {"SPY"};
    for (const ScoutPick& pick : engine->scout_results()) {
        if (pick.passed && pick.side == "long") expected.push_back(pick.symbol);
    }
    ASSERT_GT(expected.size(), 1U) << "no pick passed: " << engine->scout_status();

    engine->apply_scout_picks(false);
    EXPECT_EQ(engine->settings().desk().watchlist, expected);
    for (std::size_t i = 1; i < expected.size(); ++i) {
        const std::optional<SymbolState> row = engine->symbol_row(expected[i]);
        ASSERT_TRUE(row.has_value()) << expected[i];
        EXPECT_EQ(row->verdict.status_line.rfind("Scout lead", 0), 0U) << row->verdict.status_line;
        // The row shows the lead, yet its action is wait: applying a pick does not itself call for
        // an entry.
        EXPECT_EQ(row->verdict.action, EntryAction::wait);
    }
    // The stream follows the Monitors.
    EXPECT_EQ(engine->broker_session().tradier().stream_symbols(), expected);
    EXPECT_NE(engine->scout_status().find("Scout scores on the tape."), std::string::npos) << engine->scout_status();
}

TEST_F(EngineScout, StopWhileAPassWaitsOnTheBrokerCancelsAndJoinsIt) {
    HttpReply slow = HttpReply::text(200, two_quotes());
    // The delay keeps the pass inside a quote read long enough for the poll below to see the
    // "Quotes " status, so that stop() arrives in mid-pass.
    slow.delay = std::chrono::milliseconds(300);
    tradier.reply("GET", "/markets/quotes", slow);
    connect();
    const std::size_t quotes_before = tradier.requests_to("/markets/quotes").size();
    ASSERT_TRUE(engine->start_scout());
    ASSERT_TRUE(testing::eventually([this] { return engine->scout_status().rfind("Quotes ", 0) == 0; }));
    engine->stop();
    EXPECT_FALSE(engine->scout_running());
    EXPECT_EQ(engine->scout_status(), "Scout cancelled");
    // The second quote batch was never asked for; the stop ended the first
    // one's read rather than wait for it, so it may not have gone out.
    EXPECT_LE(tradier.requests_to("/markets/quotes").size(), quotes_before + 1);
    EXPECT_TRUE(engine->scout_results().empty());
    // A stopped desk starts no pass.
    EXPECT_FALSE(engine->start_scout());
}

TEST_F(EngineScout, ANewPassAfterAFinishedOneJoinsTheOldThreadAndRunsAgain) {
    connect();
    // Rounds two and three start over a pass that has ended, where the old thread must be joined
    // before its handle is used again.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(engine->start_scout()) << round;
        ASSERT_TRUE(pass_ended()) << round;
    }
    EXPECT_EQ(engine->scout_status().rfind("Scout done: ", 0), 0U) << engine->scout_status();
}

TEST_F(EngineScout, TheWorkerPassRunsTheScheduleWhenAutoScoutIsOn) {
    connect();
    // Auto-scout is still off, so this tick must start nothing; the idle text confirms that no
    // pass has run.
    engine->tick_once();
    EXPECT_FALSE(engine->scout_running());
    EXPECT_EQ(engine->scout_status(), "Idle \u2014 run Scout to rank liquid setups");

    SettingsRecord desk = engine->settings().desk();
    desk.enable_auto_scout = true;
    engine->settings().apply_desk(desk, false);
    // The fake broker's clock says the market is open: the first worker pass
    // after the switch starts one.
    engine->tick_once();
    // Had the tick started nothing, this wait would succeed at once; the status below is what
    // shows that a pass ran and applied its picks.
    ASSERT_TRUE(pass_ended());
    EXPECT_EQ(engine->scout_status().rfind("Long Monitor: added ", 0), 0U) << engine->scout_status();
    // The automatic apply drops SPY, so more than one name means that both candidates, AAPL and
    // MSFT, were added.
    EXPECT_GT(engine->settings().desk().watchlist.size(), 1U);
}

}  // namespace
}  // namespace kestrune
