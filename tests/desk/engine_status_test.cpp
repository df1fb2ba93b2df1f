/*
 * Checks what a desk says about its own health: ages and UTC times, the status summary with its
 * JSON fields, the views of an empty desk and the equity curves. An engine built on the fixture's
 * folder, fake broker and settable wall clock is connected, ticked and read back; moving the clock
 * without ticking is what makes a tick look old. The expected wording is exact, so changing a
 * status text means changing it here too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/heartbeat_file.h"
#include "desk/status_texts.h"

namespace kestrune {
namespace {

TEST(StatusTexts, AgesReadAsPeopleSayThem) {
    // Each age is subtracted from kNow to give the timestamp under test. 4'999 and 5'000 ms sit on
    // either side of the point where counting seconds starts, and -1'000 gives a timestamp one
    // second in the future, which reads "never".
    constexpr std::int64_t kNow = 1'700'000'000'000;
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {4'999, "just now"},         {5'000, "5 sec ago"},           {61'000, "1 min 1 sec ago"},
        {3'720'000, "1 hr 2 min ago"}, {-1'000, "never"},
    };
    for (const auto& [age, text] : cases) EXPECT_EQ(relative_age_text(kNow, kNow - age), text) << age;
    // A zero timestamp means no time at all, so it must not be shown as an age of decades.
    EXPECT_EQ(relative_age_text(kNow, 0), "never");
    EXPECT_EQ(utc_time_text(0), "\u2014");
    // The last 123 ms are cut off, since the text stops at whole seconds.
    EXPECT_EQ(utc_time_text(1'700'000'000'123), "2023-11-14 22:13:20 UTC");
}

class EngineStatus : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // The fixture is a base class, so its folder and fakes exist before the engine is made and are
    // destroyed after it.
    EngineStatus() : engine(make_engine(engine_options())) {}
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineStatus, ADeskThatIsNotConnectedSaysSoInThreeLines) {
    folder.wall.set(1'700'000'000'000);
    const nlohmann::json report = engine->desk_status_report();
    EXPECT_EQ(report["summary"],
              "Checked at 2023-11-14 22:13:20 UTC.\n\n"
              "Not connected \u2014 quotes and the desk worker are off. Connect to start the loop.\n");
    EXPECT_FALSE(report["heartbeat_file"]["exists"]);
    // -1 marks that there is no tick to measure from; 0 would read as a tick this very second.
    EXPECT_EQ(report["tick_age_sec"], -1);
    EXPECT_FALSE(report["loop_alive"]);
    EXPECT_TRUE(report["paper"]);
}

TEST_F(EngineStatus, AConnectedDeskReportsItsWorkerHeartbeatAndGates) {
    ASSERT_TRUE(engine->connect().ok());
    engine->tick_once();
    // 65'000 ms is the 1 min 5 sec expected below and stays under the 3-minute limit, so the
    // heartbeat still counts as OK.
    folder.wall.advance(65'000);
    const nlohmann::json report = engine->desk_status_report();
    const std::string summary = report["summary"];
    for (const std::string line : {
             "Connection: Connected (paper book).\n",
             "Market: open \u00b7 Session phase: Open.\n",
             "Worker thread: Running. Last completed tick 1 min 5 sec ago (",
             "Loop heartbeat: OK (within 3 min).\n",
             "Start trading: Not armed \u2014 scoring only.\n",
             "Auto-restart on stall: On.\n",
             "desk_heartbeat.json: Present; file last tick 1 min 5 sec ago (",
             "\n0 entries/7d",
         }) {
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\nin\n" << summary;
    }
    EXPECT_TRUE(report["heartbeat_file"]["exists"]);
    EXPECT_TRUE(report["heartbeat_file"]["looping"]);
    EXPECT_EQ(report["tick_age_sec"], 65);
    EXPECT_EQ(report["phase"], "Open");

    // A corrupt file is present but its age reads "never".
    testing::DeskFolder::write(folder.data() + kHeartbeatFileName, "{\"connected\":tr");
    const std::string corrupt = engine->desk_status_report()["summary"];
    EXPECT_NE(corrupt.find("desk_heartbeat.json: Present; file last tick never.\n"), std::string::npos) << corrupt;

    // With no tick since, the last one is now 65 + 200 = 265 seconds old, past the 180-second
    // limit.
    folder.wall.advance(200'000);
    const std::string stalled = engine->desk_status_report()["summary"];
    EXPECT_NE(stalled.find("Loop heartbeat: STALE (no tick in 3+ min).\n"), std::string::npos);
    EXPECT_NE(stalled.find("\nThe worker looks stalled."), std::string::npos);
}

TEST_F(EngineStatus, ViewsOfAnEmptyDeskAreEmptyAndValueTheCash) {
    const PortfolioSummary summary = engine->portfolio_summary();
    EXPECT_TRUE(engine->holdings().empty());
    EXPECT_GE(summary.equity, summary.cash);
    const std::vector<SymbolState> rows = engine->positions();
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const SymbolState& a, const SymbolState& b) { return a.symbol < b.symbol; }));
    EXPECT_EQ(engine->gate_health_text(), "0 entries/7d");
}

TEST_F(EngineStatus, ALiveDeskRecordsNoEquityBeforeItHasSeenALiveBalance) {
    const std::string live_curve = folder.data() + "equity_live.jsonl";
    const std::string paper_curve = folder.data() + "equity_paper.jsonl";
    // Live orders need a connected broker; this one has not told its
    // balance yet.
    tradier.reply("GET", std::string("/accounts/") + testing::FakeTradier::kAccount + "/balances",
                  testing::FakeTradier::server_error());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    engine->tick_once();
    EXPECT_EQ(testing::DeskFolder::read(live_curve), "");

    ASSERT_TRUE(engine->set_live(false, false));
    // The paper curve may already hold points, so growth is measured from here rather than from an
    // empty file.
    const std::size_t before = testing::DeskFolder::read(paper_curve).size();
    folder.wall.advance(3'600'000);
    engine->tick_once();
    EXPECT_GT(testing::DeskFolder::read(paper_curve).size(), before);
}

}  // namespace
}  // namespace kestrune
