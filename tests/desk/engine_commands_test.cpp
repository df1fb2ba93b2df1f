/*
 * Drives a desk engine wired to loopback brokers through its commands (connect, arm, pause, switch
 * route, stop) and through single worker passes. The tests step passes by hand with `tick_once()`
 * and move the folder's wall and steady clocks themselves, so time limits can be checked to the
 * millisecond; the worker thread test runs on real time instead. Results are read back from return
 * values, the heartbeat file, the desk's log lines and the requests the fake Tradier has received.
 * A fake reply is set per method and path and stays in force until replaced, so it has to be set
 * before the command or pass meant to meet it. The retry delay and the pass order are also tested
 * directly, without a desk.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/clock_backoff.h"
#include "desk/engine_commands_fixture.h"
#include "desk/heartbeat_file.h"
#include "desk/pass_order.h"
#include "support/eventually.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

// The fixture is a protected base so that test bodies, which gtest compiles as derived classes,
// can use `folder`, `tradier` and `log_count` directly.
class EngineCommands : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // `make_engine` stores the fake Tradier token, so a test starts with credentials set but not
    // yet connected.
    EngineCommands() : engine(make_engine(engine_options())) {}

    // For tests that don't need the report. A failed ASSERT here returns from this helper alone:
    // the failure is recorded, but the calling test goes on.
    void connect() {
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
    }

    std::string heartbeat_file() const { return testing::DeskFolder::read(folder.data() + kHeartbeatFileName); }

    // A member of the derived class is destroyed before its base, so the engine goes away while
    // the clocks, folder and fake brokers of the fixture still exist.
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineCommands, ConnectWithoutCredentialsNamesWhatIsMissingAndStartsNothing) {
    struct Case {
        const char* broker;
        BrokerConnection connection;
        const char* error;
    };
    // The Alpaca rows each give one half of the pair, a key without a secret and then a secret
    // without a key, so either gap alone must be enough to refuse.
    const std::vector<Case> cases = {
        {"alpaca_pro", {"alpaca_pro", "", "key", "", true, true}, "Paste an Alpaca API Key ID and API Secret"},
        {"alpaca", {"alpaca", "", "", "secret", true, true}, "Paste an Alpaca API Key ID and API Secret"},
        {"tradier", {"tradier", "", "", "", true, true}, "Paste a Tradier production token first"},
    };
    for (const Case& item : cases) {
        engine->settings().set_connection(item.connection);
        const Result<std::string> report = engine->connect();
        ASSERT_FALSE(report.ok()) << item.broker;
        EXPECT_EQ(report.error(), item.error) << item.broker;
        EXPECT_FALSE(engine->is_connected());
        EXPECT_FALSE(engine->is_running());
    }
    // The refusal comes from checking the stored credentials, before any request goes out to the
    // fake Tradier.
    EXPECT_EQ(tradier.request_count(), 0U);
}

TEST_F(EngineCommands, ConnectReturnsTheProbeReportAndThePassWritesTheHeartbeat) {
    const Result<std::string> report = engine->connect();
    ASSERT_TRUE(report.ok()) << report.error();
    // `rfind(text, 0)` can match only at position 0, so this is a test for a prefix; the rest of
    // the report is left open.
    EXPECT_EQ(report.value().rfind("live | market=open", 0), 0U) << report.value();
    EXPECT_TRUE(engine->is_connected());
    EXPECT_TRUE(engine->is_running());
    EXPECT_EQ(engine->market().market_text(), "open");
    EXPECT_EQ(log_count("ENGINE", "PAPER quotes. " + report.value()), 1);

    engine->tick_once();
    const std::int64_t first = folder.wall.now_ms();
    EXPECT_EQ(heartbeat_file(), R"({"connected":true,"last_tick_ms":)" + std::to_string(first) +
                                    R"(,"looping":true,"orders_armed":false})");
    EXPECT_EQ(engine->last_tick_stamp(), first);

    // Ten seconds later the stamp moves but the file is not written again.
    folder.wall.advance(10'000);
    folder.steady.advance(10'000);
    engine->tick_once();
    EXPECT_EQ(engine->last_tick_stamp(), first + 10'000);
    EXPECT_NE(heartbeat_file().find(std::to_string(first)), std::string::npos);

    // Together with the step before, this brackets the write interval: the file is unchanged 10 s
    // after the first write and rewritten at 15 s. The in-memory stamp moves on each of these
    // passes.
    folder.wall.advance(5'000);
    folder.steady.advance(5'000);
    engine->tick_once();
    EXPECT_NE(heartbeat_file().find(std::to_string(first + 15'000)), std::string::npos);
}

TEST_F(EngineCommands, ArmPauseAndStopFollowTheStateTable) {
    // Arming an unconnected desk still returns ok, so the result alone doesn't say that orders are
    // armed; `is_armed()` does.
    EXPECT_TRUE(engine->arm_orders().ok());
    EXPECT_FALSE(engine->is_armed()) << "arming needs a connection";

    connect();
    EXPECT_TRUE(engine->arm_orders().ok());
    // Repeating a command in the state it leads to succeeds without a second log line, hence the
    // count of 1 below. Pausing twice behaves the same way.
    EXPECT_TRUE(engine->arm_orders().ok());
    EXPECT_TRUE(engine->is_armed());
    EXPECT_EQ(log_count("ENGINE", "Orders armed"), 1);

    engine->pause_orders();
    engine->pause_orders();
    EXPECT_FALSE(engine->is_armed());
    EXPECT_EQ(log_count("ENGINE", "Orders paused"), 1);
    // The paper book needs no broker protection: the pass leaves orders paused.
    engine->tick_once();
    EXPECT_FALSE(engine->is_armed());

    EXPECT_TRUE(engine->arm_orders().ok());
    EXPECT_TRUE(engine->is_armed());
    engine->stop();
    EXPECT_FALSE(engine->is_armed());
    EXPECT_FALSE(engine->is_connected());
    EXPECT_FALSE(engine->is_running());

    // A later connect starts the desk again, not armed.
    connect();
    EXPECT_TRUE(engine->is_running());
    EXPECT_FALSE(engine->is_armed());
}

TEST_F(EngineCommands, LiveSwitchWithFailingPositionsStaysPaperAndSaysWhereAndWhyInOneWording) {
    connect();
    // The switch to live has to read the broker's positions first, so a failing read is enough to
    // refuse it and leave the route on paper.
    tradier.reply("GET", std::string("/accounts/") + FakeTradier::kAccount + "/positions",
                  HttpReply::text(400, "no positions today"));
    const Result<std::string> refused = engine->set_live(true, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(engine->live_trading());
    // The host and the reason, as a failed connect names them; the log has the same line.
    EXPECT_EQ(refused.error(), "Stay PAPER \u2014 Tradier positions failed: 127.0.0.1: Tradier HTTP 400: no positions today");
    EXPECT_EQ(log_count("ENGINE", refused.error()), 1);

    // The same path now answers properly, and the switch goes through on the same connection: a
    // refusal leaves nothing that needs a reconnect.
    tradier.reply_fixture("GET", std::string("/accounts/") + FakeTradier::kAccount + "/positions", 200,
                          "positions.json");
    const Result<std::string> live = engine->set_live(true, false);
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_TRUE(engine->live_trading());
    EXPECT_EQ(live.value(), "LIVE broker orders ENABLED (Tradier production)");
    EXPECT_EQ(log_count("ENGINE", live.value()), 1);
    const Result<std::string> paper = engine->set_live(false, false);
    ASSERT_TRUE(paper.ok());
    EXPECT_FALSE(engine->live_trading());
    EXPECT_EQ(log_count("ENGINE", paper.value()), 1) << paper.value();
    EXPECT_EQ(paper.value().rfind("PAPER book ENABLED", 0), 0U) << paper.value();
}

TEST_F(EngineCommands, ALiveReconnectWhoseBalanceReadFailsKeepsTheLiveFigures) {
    connect();
    const double paper_equity = engine->account().snapshot().equity;
    tradier.reply_fixture("GET", std::string("/accounts/") + FakeTradier::kAccount + "/positions", 200,
                          "positions.json");
    ASSERT_TRUE(engine->set_live(true, false));
    ASSERT_TRUE(engine->account().refresh("test"));
    const double live_equity = engine->account().snapshot().equity;
    ASSERT_GT(live_equity, 0);
    // If the two figures were equal, the last check could not tell the kept live equity from the
    // paper equity.
    ASSERT_NE(live_equity, paper_equity);

    engine->stop();
    // Set while the desk is stopped, so that the reconnect meets the failure. The connect itself
    // must still succeed without the balance.
    tradier.reply("GET", std::string("/accounts/") + FakeTradier::kAccount + "/balances", FakeTradier::server_error());
    connect();
    // Paper money must never stand in for the broker's after a failed read.
    EXPECT_DOUBLE_EQ(engine->account().snapshot().equity, live_equity);
}

TEST_F(EngineCommands, LiveSwitchWhileNotConnectedIsRefusedAndChangesNothing) {
    // Taken before the refused switch, to show that neither the summary's equity nor the day-long
    // book setting moves with it.
    const PortfolioSummary before = engine->portfolio_summary();
    const bool day_long_before = engine->settings().book_enabled(BookKind::day_long);
    EXPECT_FALSE(engine->set_live(true, false));
    EXPECT_FALSE(engine->live_trading());
    EXPECT_FALSE(engine->router().live_route());
    EXPECT_EQ(engine->settings().book_enabled(BookKind::day_long), day_long_before);
    EXPECT_DOUBLE_EQ(engine->portfolio_summary().equity, before.equity);
    // The desk refuses from its own state, without asking the broker.
    EXPECT_EQ(tradier.request_count(), 0U);
    EXPECT_EQ(log_count("ENGINE", "Stay PAPER \u2014 connect to Tradier before enabling live orders"), 1);

    // Once the broker is connected the same switch goes through.
    connect();
    tradier.reply_fixture("GET", std::string("/accounts/") + FakeTradier::kAccount + "/positions", 200,
                          "positions.json");
    EXPECT_TRUE(engine->set_live(true, false));
    EXPECT_TRUE(engine->live_trading());
}

TEST_F(EngineCommands, FailedClockReadsBackOffTenTwentyFortySeconds) {
    connect();
    const std::string clock_path = "/markets/clock";
    tradier.reply("GET", clock_path, HttpReply::text(400, "clock unavailable"));
    // Moves the steady clock alone, runs one pass and tells whether that pass requested the market
    // clock. The calls add up: 9'999 ms and then 1 ms land exactly on the 10 s delay, where the
    // read is already due.
    const auto reads_at = [&](std::int64_t after_ms) {
        folder.steady.advance(after_ms);
        const std::size_t before = tradier.requests_to(clock_path).size();
        engine->tick_once();
        return tradier.requests_to(clock_path).size() > before;
    };
    EXPECT_TRUE(reads_at(0));          // failure 1: retry in 10 s
    EXPECT_FALSE(reads_at(9'999));
    EXPECT_TRUE(reads_at(1));          // failure 2: retry in 20 s
    // Two failures in a row keep the last known market state; the third gives it up.
    EXPECT_EQ(engine->market().market_text(), "open");
    EXPECT_FALSE(reads_at(19'999));
    EXPECT_TRUE(reads_at(1));          // failure 3: the market is unknown, retry in 40 s
    EXPECT_EQ(engine->market().market_text(), "unknown");
    EXPECT_FALSE(reads_at(39'999));
    EXPECT_TRUE(reads_at(1));          // the fourth read, 40 s after the third

    tradier.reply_fixture("GET", clock_path, 200, "clock.json");
    // The fourth failure set a delay of 80 s, which this step just reaches. One good read brings
    // the state back at once.
    EXPECT_TRUE(reads_at(80'000));
    EXPECT_EQ(engine->market().market_text(), "open");
}

// A reply that names one symbol twice is refused whole (the broker reply
// tests), so the two positions here are of two symbols.
TEST_F(EngineCommands, BrokerPositionsComeFromTheCacheForUnder750MsAndARowTakesItsOwnSymbol) {
    connect();
    const std::string path = std::string("/accounts/") + FakeTradier::kAccount + "/positions";
    tradier.reply("GET", path,
                  HttpReply::text(200, R"({"positions":{"position":[)"
                                       R"({"cost_basis":500,"quantity":10.0,"symbol":"XYZ","id":1},)"
                                       R"({"cost_basis":-800,"quantity":-16.0,"symbol":"ABC","id":2}]}})"));
    // Tells whether the positions came from a new request. Both positions must be returned either
    // way, from the cache or from the broker.
    const auto reads = [&](std::int64_t after_ms, bool force) {
        folder.steady.advance(after_ms);
        const std::size_t before = tradier.requests_to(path).size();
        std::vector<Position> held;
        EXPECT_TRUE(engine->router().positions(held, force));
        EXPECT_EQ(held.size(), 2U);
        return tradier.requests_to(path).size() > before;
    };
    // The first call fetches. At 749 ms of age the cache still answers, at 750 ms it no longer
    // does, and `force` fetches even at age 0.
    EXPECT_TRUE(reads(0, false));
    EXPECT_FALSE(reads(749, false));
    EXPECT_TRUE(reads(1, false));
    EXPECT_TRUE(reads(0, true));

    SymbolState row;
    row.symbol = "ABC";
    // A nonzero mark, so that its clearing shows once the position is gone.
    row.exit_protect_since_ms = 5;
    ASSERT_TRUE(engine->router().refresh_position(row, false));
    // The broker's signed quantity is split up: -16 becomes a `qty` of 16 with `side` 2 and
    // "short".
    EXPECT_EQ(row.qty, 16);
    EXPECT_EQ(row.side, 2);
    EXPECT_EQ(row.tape_side, "short");
    EXPECT_TRUE(row.holding);

    // The clock has not moved since the last fetch, so the refresh must be forced to reach this
    // reply. A failed read returns false and leaves the row's quantity alone; it must not look
    // like a flat account.
    tradier.reply("GET", path, HttpReply::text(400, "down"));
    SymbolState kept = row;
    EXPECT_FALSE(engine->router().refresh_position(kept, true));
    EXPECT_EQ(kept.qty, 16);
    // The string "null" is a valid answer meaning no positions. The row goes flat and its
    // protection mark is cleared, while `tape_side` keeps the last direction.
    tradier.reply("GET", path, HttpReply::text(200, R"({"positions":"null"})"));
    ASSERT_TRUE(engine->router().refresh_position(kept, true));
    EXPECT_EQ(kept.qty, 0);
    EXPECT_EQ(kept.side, 0);
    EXPECT_EQ(kept.tape_side, "short");
    EXPECT_EQ(kept.exit_protect_since_ms, 0);
}

TEST(EngineWorkerPass, RowsWithoutAPriceGetOneFromTheBrokerAndKeepAPriceTheyHave) {
    testing::ConnectedDeskFixture desk;
    // The watchlist has to be on disk before the desk is built, so this test makes its own
    // fixture: `EngineCommands` builds its engine before the test body runs.
    testing::DeskFolder::write_json(desk.folder.data() + "settings.json", {{"watchlist", {"SPY", "AAPL"}}});
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    engine->tick_once();
    const std::optional<SymbolState> spy = engine->symbol_row("SPY");
    ASSERT_TRUE(spy.has_value());
    const double first = spy->last_price;
    EXPECT_GT(first, 0);

    desk.tradier.reply("GET", "/markets/quotes",
                       HttpReply::text(200, R"({"quotes":{"quote":{"symbol":"SPY","last":1.25,"bid":1,"ask":1.5}}})"));
    engine->tick_once();
    // `symbol_row` returns a copy, so the row is fetched again. The 1.25 now quoted must not
    // replace the price it already has.
    EXPECT_EQ(engine->symbol_row("SPY")->last_price, first);
}

TEST(ClockBackoff, DoublesFromTenSecondsUpToOneHundredSixty) {
    // The delay is 10 s doubled for each further failure, so the fifth gives 10 * 16 = 160 s. The
    // sixth and the fortieth stay at that cap.
    const std::vector<std::pair<std::int32_t, std::int64_t>> cases = {
        {1, 10'000}, {2, 20'000}, {3, 40'000}, {4, 80'000}, {5, 160'000}, {6, 160'000}, {40, 160'000}};
    for (const auto& [failures, delay] : cases) EXPECT_EQ(clock_retry_delay_ms(failures), delay) << failures;
}

TEST(DeskPassOrder, HotThenUnscoredThenExposedAndIdleOnlyOnceAllAreScored) {
    // The flags are scored, then exposed. NEW is unscored, so IDLE is left out of this pass; NEW
    // is also on the hot list, yet appears once.
    const std::vector<PassCandidate> mixed = {
        {"IDLE", true, false}, {"NEW", false, false}, {"HELD", true, true}, {"HOT", true, false}};
    EXPECT_EQ(desk_pass_order(mixed, {"HOT", "NEW"}), (std::vector<std::string>{"HOT", "NEW", "HELD"}));

    // With no unscored row left, idle rows follow the exposed one in their given order. Naming B
    // as hot moves it to the front without repeating it.
    const std::vector<PassCandidate> scored = {{"IDLE", true, false}, {"HELD", true, true}, {"B", true, false}};
    EXPECT_EQ(desk_pass_order(scored, {}), (std::vector<std::string>{"HELD", "IDLE", "B"}));
    EXPECT_EQ(desk_pass_order(scored, {"B"}), (std::vector<std::string>{"B", "HELD", "IDLE"}));
    EXPECT_TRUE(desk_pass_order({}, {}).empty());
}

TEST_F(EngineCommands, WatchdogWarnsOncePerStall) {
    connect();
    engine->tick_once();
    engine->watchdog_check();
    EXPECT_FALSE(engine->watchdog_is_stale());

    // Four minutes on the wall clock without a pass, beyond the three-minute limit. The second
    // check finds the same stall and must not log again.
    folder.wall.advance(240'000);
    engine->watchdog_check();
    engine->watchdog_check();
    EXPECT_EQ(log_count("WATCHDOG", "Desk worker stale"), 1);
    EXPECT_NE(engine->settings().note().find("Worker tick stale >3m"), std::string::npos);

    // A new pass ends the stall, so the next one is warned about afresh and the count reaches 2.
    engine->tick_once();
    engine->watchdog_check();
    EXPECT_FALSE(engine->watchdog_is_stale());
    folder.wall.advance(240'000);
    engine->watchdog_check();
    EXPECT_EQ(log_count("WATCHDOG", "Desk worker stale"), 2);
}

TEST(EngineWorkerThread, TheWorkerWritesTheHeartbeatAndStopJoinsIt) {
    testing::ConnectedDeskFixture desk;
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    // The worker runs in real time, whereas the fixture's steady clock moves only when a test
    // advances it.
    options.interval_clock = &steady_clock();
    auto engine = desk.make_engine(options);
    const Result<std::string> report = engine->connect();
    ASSERT_TRUE(report.ok()) << report.error();
    // The file is written on the worker's thread at a moment the test can't know, so it is polled
    // for.
    ASSERT_TRUE(testing::eventually([&] {
        return !testing::DeskFolder::read(desk.folder.data() + kHeartbeatFileName).empty();
    }));
    engine->stop();
    EXPECT_FALSE(engine->is_running());
    // `loop_alive()` stays true after an ordinary stop, so `is_running()` is the one that tells
    // whether the desk is running.
    EXPECT_TRUE(engine->loop_alive());
}

}  // namespace
}  // namespace kestrune
