/*
 * Runs whole scout passes against a fake host with 250 names and checks the stages, the picks, the
 * status line and what a pass leaves behind. A pass takes a reserve, asks for quotes in batches,
 * keeps the names that trade enough, reads daily bars for SPY and then for each survivor, and
 * ranks the picks. Tests step into it through host.on_call, which runs off the test's thread and
 * before the host records a quote or daily request; there they watch, block, cancel or throw. The
 * callback is changed only while no pass runs.
 */
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/builtin_universe.h"
#include "scout/change_20_bars.h"
#include "scout/scout_books.h"
#include "scout/scout_daily_filter.h"
#include "scout/scout_metrics_from_bars.h"
#include "scout/scout_runner_fixture.h"
#include "scout/scout_universe_file.h"

namespace {

using kestrune::Bar;
using kestrune::MarketClock;
using kestrune::ScoutPick;
using kestrune::ScoutRestClient;
using kestrune::ScoutRunner;
using kestrune::SettingsRecord;
using kestrune::testing::climbing_daily_bars;
using kestrune::testing::letter_tickers;
using kestrune::testing::scout_quote;

// One status line and progress, as seen at a host call.
struct Seen {
    std::string call;
    std::string status;
    float progress = 0;
};

// 250 names; the first 45 trade enough to survive the snapshot stage, the
// 45th most (so the daily stage runs in the reverse order); every survivor
// has a year of climbing bars except the one given 49 bars.
class ScoutPassTest : public kestrune::testing::ScoutRunnerFixture {
protected:
    static constexpr std::size_t kUniverse = 250;
    static constexpr std::size_t kSurvivors = 45;

    // The first 45 names trade from 30,000,000 to 74,000,000 dollars and the other 205 trade
    // 5,000,000, which is what makes the snapshot stage keep exactly the first 45.
    void SetUp() override {
        universe = letter_tickers(kUniverse);
        write_universe(universe);
        for (std::size_t i = 0; i < kUniverse; ++i) {
            if (i < kSurvivors) {
                give_history(i, climbing_daily_bars(260, 40, static_cast<double>(i)));
            } else {
                host.add_quote(scout_quote(universe[i], 50, 5'000'000));
            }
        }
        short_history = universe[10];
        // Only the bars are replaced; the quote from the loop stays. This name therefore passes
        // the snapshot stage and drops out in the daily one, a single bar short of the 50 that the
        // metrics need.
        host.set_daily_bars(short_history, climbing_daily_bars(49));
        host.set_daily_bars("SPY", spy_bars());
    }

    static std::vector<Bar> spy_bars() { return climbing_daily_bars(260, 400, 1.5); }
    static double dollar_volume(std::size_t i) { return 30'000'000.0 + 1'000'000.0 * static_cast<double>(i); }

    // Survivor i: these bars, and a quote at their last close.
    void give_history(std::size_t i, std::vector<Bar> bars) {
        // The quote is made first because the next line moves the bars away. The bars must not be
        // empty, since back() needs an element.
        host.add_quote(scout_quote(universe[i], bars.back().close, dollar_volume(i)));
        host.set_daily_bars(universe[i], std::move(bars));
    }

    // Records the status line at every broker read of the pass.
    void watch_statuses() {
        // The callback asks the runner for its status from inside a host call, so a pass must not
        // hold a lock that status() or progress() needs while it calls the host. seen_mutex guards
        // the list, which the pass fills and the test reads.
        host.on_call = [this](std::string_view call, const std::string& symbol) {
            const std::scoped_lock lock(seen_mutex);
            seen.push_back({std::string(call) + " " + symbol, runner.status(), runner.progress()});
        };
    }

    std::vector<Seen> statuses() {
        const std::scoped_lock lock(seen_mutex);
        return seen;
    }

    std::vector<std::string> universe;
    std::string short_history;
    std::mutex seen_mutex;
    std::vector<Seen> seen;
};

TEST_F(ScoutPassTest, LongPassWalksTheStagesWithTheirStatusLines) {
    watch_statuses();
    run_pass();
    const std::vector<Seen> lines = statuses();

    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0].call, "set_rest_reserve ");
    EXPECT_EQ(lines[0].status, "Starting swing scout...");
    EXPECT_FLOAT_EQ(lines[0].progress, 0.02F);
    // The line counts a batch as it is sent, not when it is answered, so the first request already
    // shows 100. The progress values fit 0.08 plus half the share done: 100 of 250 gives 0.08 +
    // 0.2 = 0.28.
    const std::vector<std::pair<std::string, float>> quote_lines = {
        {"Quotes 100/250", 0.28F}, {"Quotes 200/250", 0.48F}, {"Quotes 250/250", 0.58F}};
    for (std::size_t i = 0; i < quote_lines.size(); ++i) {
        EXPECT_EQ(lines[1 + i].call.substr(0, 7), "quotes ");
        EXPECT_EQ(lines[1 + i].status, quote_lines[i].first);
        EXPECT_FLOAT_EQ(lines[1 + i].progress, quote_lines[i].second);
    }
    EXPECT_EQ(host.record().quote_batch_sizes, (std::vector<std::size_t>{100, 100, 50}));

    EXPECT_EQ(lines[4].call, "daily_bars SPY");
    EXPECT_EQ(lines[4].status, "Daily trend on top 45 of 250 by dollar volume");
    EXPECT_FLOAT_EQ(lines[4].progress, 0.6F);
    // One reserve call, three quote batches and SPY come before the 45 daily requests, which makes
    // 50 lines.
    ASSERT_EQ(lines.size(), 5 + kSurvivors);
    // Most traded first, two blanks before the symbol.
    EXPECT_EQ(lines[5].call, "daily_bars " + universe[44]);
    EXPECT_EQ(lines[5].status, "Daily 1/45  " + universe[44]);
    EXPECT_EQ(lines.back().status, "Daily 45/45  " + universe[0]);
    EXPECT_FLOAT_EQ(lines.back().progress, 0.98F);

    const std::vector<ScoutPick> picks = runner.results();
    EXPECT_EQ(picks.size(), kSurvivors - 1) << "the 49-bar candidate has no pick";
    std::size_t passed = 0;
    std::set<std::string> symbols;
    for (const ScoutPick& pick : picks) {
        EXPECT_NE(pick.symbol, short_history);
        EXPECT_EQ(pick.side, "long");
        symbols.insert(pick.symbol);
        passed += pick.passed ? 1 : 0;
    }
    EXPECT_EQ(symbols.size(), picks.size());
    EXPECT_GT(passed, 0U);
    EXPECT_TRUE(std::is_sorted(picks.begin(), picks.end(), [](const ScoutPick& a, const ScoutPick& b) {
        return a.passed != b.passed ? a.passed : a.score > b.score;
    }));
    // The count takes in only the picks that passed, while the total is the whole universe of 250,
    // not the 45 survivors.
    const std::string done = "Scout done: " + std::to_string(passed) + " candidates from 250 names";
    EXPECT_EQ(runner.status(), done);
    EXPECT_FLOAT_EQ(runner.progress(), 1.0F);
    EXPECT_TRUE(logged(done, kestrune::kLogInfo));
    EXPECT_TRUE(logged("Scout started \u2014 progress stays on the Scout tab", kestrune::kLogInfo));

    const auto record = host.record();
    EXPECT_EQ(record.reserves, std::vector<int>{30});
    EXPECT_EQ(record.cleared, std::vector<ScoutRestClient>{ScoutRestClient::tradier});
    EXPECT_EQ(record.etb_requests, 0) << "a fresh saved universe of 250 names is used as it is";
    EXPECT_TRUE(record.applies.empty()) << "auto-scout is off";
    EXPECT_FALSE(runner.running());
}

TEST_F(ScoutPassTest, DailyBooksScoreWithTheirOwnAdxLevel) {
    // Only the day book is on: the pass still runs, and an ADX level no
    // symbol reaches takes the trend points away from every pick.
    host.edit_desk([](SettingsRecord& desk) {
        desk.enable_swing_long = false;
        desk.enable_day_long = true;
    });
    run_pass();
    const std::vector<ScoutPick> trending = runner.results();
    ASSERT_FALSE(trending.empty());
    host.edit_books([](kestrune::ScoutBookRecords& books) { books.day_long.SCORE_ADX_TREND = 1000; });
    run_pass();
    const std::vector<ScoutPick> flat = runner.results();
    ASSERT_EQ(flat.size(), trending.size());
    // The first pass is the control: some pick must have earned the trend reason there, or its
    // absence from the second pass would show nothing. The equal sizes show that the level changes
    // the scoring but drops no pick.
    bool trend_seen = false;
    for (const ScoutPick& pick : trending) trend_seen |= pick.reason.find("ADX uptrend") != std::string::npos;
    EXPECT_TRUE(trend_seen);
    for (const ScoutPick& pick : flat) EXPECT_EQ(pick.reason.find("ADX uptrend"), std::string::npos) << pick.reason;
}

TEST_F(ScoutPassTest, WithoutMarginAShortSideScoutsLong) {
    // The desk asks for the short side and the short book is on, so the missing margin account is
    // what turns the picks long.
    host.edit_desk([](SettingsRecord& desk) {
        desk.margin_account = false;
        desk.scout_side = "short";
        desk.enable_swing_short = true;
    });
    run_pass();
    for (const ScoutPick& pick : runner.results()) EXPECT_EQ(pick.side, "long");
    EXPECT_NE(runner.status().find(" candidates from 250 names"), std::string::npos) << runner.status();
    EXPECT_EQ(runner.status().find("short"), std::string::npos) << runner.status();
}

TEST_F(ScoutPassTest, BothSidesKeepEachSymbolsBestPick) {
    // 150 bars: no SMA200, so neither side is refused on it, and an RSI in
    // the fifties gives both sides points; the long pick scores higher.
    host.edit_desk([](SettingsRecord& desk) {
        desk.margin_account = true;
        desk.scout_side = "both";
        desk.enable_swing_short = true;
    });
    const std::vector<Bar> bars = climbing_daily_bars(150, 40, 2.0);
    // This also gives the 49-bar name a full 150 bars, so 45 picks are expected here and not 44.
    for (std::size_t i = 0; i < kSurvivors; ++i) give_history(i, bars);
    // The same bars are scored directly first. If both sides did not pass, or the long score were
    // not higher, the pass below could not show that the better of two picks is kept.
    const auto metrics = kestrune::scout_metrics_from_bars({universe[0], bars.back().close, dollar_volume(0)}, bars,
                                                           kestrune::change_20_bars(spy_bars()));
    ASSERT_TRUE(metrics);
    SettingsRecord book;
    const ScoutPick as_long = kestrune::daily_swing_filter(*metrics, book, false);
    const ScoutPick as_short = kestrune::daily_swing_filter(*metrics, book, true);
    ASSERT_TRUE(as_long.passed) << as_long.reason;
    ASSERT_TRUE(as_short.passed) << as_short.reason;
    ASSERT_GT(as_long.score, as_short.score);

    run_pass();
    const std::vector<ScoutPick> picks = runner.results();
    ASSERT_EQ(picks.size(), kSurvivors);
    for (const ScoutPick& pick : picks) {
        EXPECT_EQ(pick.side, "long") << pick.symbol;
        EXPECT_TRUE(pick.passed);
    }
    // Each of the 45 names passes on both sides, so a count taken before repeats are removed would
    // be 90.
    EXPECT_EQ(runner.status(), "Scout done: 45 long/short candidates from 250 names");
}

TEST_F(ScoutPassTest, CancelDuringQuotesEndsWithNoPicks) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    host.on_call = [this](std::string_view call, const std::string&) {
        // The host records a call after this callback, so a size of 1 means the second batch is
        // being asked for. That batch is still recorded, which gives two sizes and the 0.48 of
        // 200/250.
        if (call == "quotes" && host.record().quote_batch_sizes.size() == 1) runner.request_cancel();
    };
    run_pass();
    EXPECT_EQ(runner.status(), "Scout cancelled");
    EXPECT_FLOAT_EQ(runner.progress(), 0.48F) << "the progress stays where the cancel found it";
    EXPECT_TRUE(logged("Scout cancelled", kestrune::kLogInfo));
    EXPECT_TRUE(runner.results().empty());
    const auto record = host.record();
    EXPECT_EQ(record.quote_batch_sizes.size(), 2U);
    EXPECT_TRUE(record.daily_requests.empty());
    EXPECT_TRUE(record.applies.empty());
    EXPECT_EQ(record.cleared.size(), 1U);
}

TEST_F(ScoutPassTest, CancelDuringDailyKeepsWhatWasScoredButNeverApplies) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    host.on_call = [this](std::string_view call, const std::string&) {
        // Three recorded requests are SPY and two candidates, so the cancel arrives within the
        // third candidate's request. That one is still scored, which leaves three picks and an
        // ordinary "Scout done" line.
        if (call == "daily_bars" && host.record().daily_requests.size() == 3) runner.request_cancel();
    };
    run_pass();
    // SPY, then three candidates: the cancel lands during the third.
    EXPECT_EQ(host.record().daily_requests.size(), 4U);
    EXPECT_EQ(runner.results().size(), 3U);
    EXPECT_EQ(runner.status().rfind("Scout done: ", 0), 0U) << runner.status();
    EXPECT_TRUE(host.record().applies.empty());
}

TEST_F(ScoutPassTest, HostThrowingMidPassFailsThePassNotTheProgram) {
    host.select_client(ScoutRestClient::alpaca);
    host.on_call = [this](std::string_view call, const std::string&) {
        // SPY and four candidates are on record when the next request throws. Using two clients
        // lets the test tell a remembered client from one looked up at the end of the pass.
        if (call == "daily_bars" && host.record().daily_requests.size() == 5) {
            // The person switches broker meanwhile: the reserve still goes
            // back to the client that took it.
            host.select_client(ScoutRestClient::tradier);
            throw std::runtime_error("feed exploded");
        }
    };
    run_pass();
    EXPECT_EQ(runner.status(), "Scout failed: feed exploded");
    EXPECT_TRUE(logged("Scout failed: feed exploded", kestrune::kLogError));
    EXPECT_EQ(host.record().cleared, std::vector<ScoutRestClient>{ScoutRestClient::alpaca});
    EXPECT_FALSE(runner.running());

    host.on_call = nullptr;
    run_pass();
    EXPECT_EQ(runner.status().rfind("Scout done: ", 0), 0U) << "the next pass runs";
}

TEST_F(ScoutPassTest, HostThrowingAtTheReserveStillClearsTheFlag) {
    host.on_call = [](std::string_view call, const std::string&) {
        // An int is no std::exception and carries no message, so the pass needs a catch-all for
        // it; an exception that escapes a thread ends the program.
        if (call == "set_rest_reserve") throw 42;
    };
    ASSERT_TRUE(runner.start());
    ASSERT_TRUE(kestrune::testing::eventually([&] { return !runner.running(); }));
    EXPECT_EQ(runner.status(), "Scout failed: unknown error");
    EXPECT_TRUE(host.record().cleared.empty()) << "no reserve was taken";
}

TEST_F(ScoutPassTest, AutoScoutAppliesOnlyWhenTheBrokerAnswered) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    run_pass();
    EXPECT_EQ(host.record().applies, std::vector<bool>{true});

    // The record of applies spans both passes, so a size still at 1 means the second pass added
    // none. A pass without quotes still ends as done, with 0 candidates, but must not act on that
    // empty result.
    host.fail_every_quote_batch();
    run_pass();
    EXPECT_EQ(host.record().applies.size(), 1U) << "no quote: the Monitors stay";
    EXPECT_TRUE(logged("quotes down", kestrune::kLogError));
    EXPECT_TRUE(logged("Auto-scout kept the Monitors: the broker returned no quote", kestrune::kLogError));
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 250 names");
}

TEST_F(ScoutPassTest, AutoScoutKeepsTheMonitorsWhenEveryDailyRequestFails) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    // Only the survivors lose their bars. SPY still answers, yet the log line says every request
    // failed, so the SPY request is not part of that judgement.
    for (std::size_t i = 0; i < kSurvivors; ++i) host.forget_daily_bars(universe[i]);
    run_pass();
    EXPECT_TRUE(host.record().applies.empty());
    EXPECT_TRUE(logged("Auto-scout kept the Monitors: every daily-bar request failed", kestrune::kLogError));

    // Histories too short to score are still the broker's answer: no pick
    // passes, and the pass applies (and prunes) all the same.
    for (std::size_t i = 0; i < kSurvivors; ++i) host.set_daily_bars(universe[i], climbing_daily_bars(10));
    run_pass();
    EXPECT_TRUE(runner.results().empty());
    EXPECT_EQ(host.record().applies, std::vector<bool>{true});
}

TEST_F(ScoutPassTest, OddBrokerNumbersNeverBreakThePass) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The first three of these names get 50,000,000 dollars, above the 30,000,000 that survives
    // elsewhere, so it is the odd price or volume that keeps them out of the picks.
    kestrune::Quote odd = scout_quote(universe[100], 50, 50'000'000);
    odd.last = nan;
    host.add_quote(odd);
    odd = scout_quote(universe[101], 50, 50'000'000);
    odd.volume = inf;
    host.add_quote(odd);
    host.add_quote(scout_quote(universe[102], -5, 50'000'000));
    odd = scout_quote(universe[103], 1e308, 1e308);
    host.add_quote(odd);
    // Survivors whose histories hold gaps, zeros and infinities.
    std::vector<Bar> holes = climbing_daily_bars(260, 40, 1.0);
    for (std::size_t i = 0; i < holes.size(); i += 7) holes[i].close = nan;
    holes[100].high = inf;
    holes[200].low = 0;
    give_history(0, holes);
    host.set_daily_bars(universe[1], std::vector<Bar>(260));  // every price 0
    // Two bars are too few for a change over 20 bars, so the pass has to cope without a real SPY
    // figure.
    host.set_daily_bars("SPY", {Bar{}, Bar{}});

    run_pass();
    EXPECT_EQ(runner.status().rfind("Scout done: ", 0), 0U) << runner.status();
    for (const ScoutPick& pick : runner.results()) {
        EXPECT_TRUE(std::isfinite(pick.score)) << pick.symbol;
        EXPECT_NE(pick.symbol, universe[100]);
        EXPECT_NE(pick.symbol, universe[101]);
        EXPECT_NE(pick.symbol, universe[102]);
        EXPECT_NE(pick.symbol, universe[103]);
    }
}

TEST_F(ScoutPassTest, OneFailedQuoteBatchIsLoggedAndSkipped) {
    host.fail_quote_batch(1);
    run_pass();
    EXPECT_TRUE(logged("quotes down", kestrune::kLogError));
    // Three sizes mean that one failed batch does not stop the others from being asked for; its
    // names still count in the 250 of the status line.
    EXPECT_EQ(host.record().quote_batch_sizes.size(), 3U);
    EXPECT_NE(runner.status().find(" from 250 names"), std::string::npos);
}

TEST_F(ScoutPassTest, AllBooksOffEndsAtOnce) {
    host.edit_desk([](SettingsRecord& desk) {
        desk.enable_swing_long = false;
        desk.enable_day_long = false;
        desk.enable_swing_short = true;  // without a margin account it does not count
    });
    run_pass();
    EXPECT_EQ(runner.status(), "Scout done: Swing long is off, so there is nothing to rank");
    EXPECT_FLOAT_EQ(runner.progress(), 1.0F);
    EXPECT_TRUE(logged("Scout done: Swing long is off, so there is nothing to rank", kestrune::kLogInfo));
    EXPECT_TRUE(host.record().quote_batch_sizes.empty());
    // A pass with nothing to rank has taken the reserve all the same, so it has to give it back.
    EXPECT_EQ(host.record().cleared.size(), 1U);
}

TEST_F(ScoutPassTest, WithoutABrokerNoPassStarts) {
    host.set_connected(false);
    EXPECT_FALSE(runner.start());
    EXPECT_EQ(runner.status(), "Connect broker first (Tradier or Alpaca)");
    EXPECT_EQ(host.record().passes, 0);
    EXPECT_FALSE(runner.running());
}

TEST_F(ScoutPassTest, StartingWhileAPassRunsChangesNothing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared future is copied into the callback, so each batch can wait on it, and after
    // set_value() the later ones go straight through. If an assertion ends the test early, the
    // promise's destructor also makes the future ready, so the pass is not left blocked.
    host.on_call = [released](std::string_view call, const std::string&) {
        if (call == "quotes") released.wait();
    };
    ASSERT_TRUE(runner.start());
    ASSERT_TRUE(kestrune::testing::eventually([&] { return runner.status() == "Quotes 100/250"; }));
    EXPECT_FALSE(runner.start());
    EXPECT_EQ(runner.status(), "Quotes 100/250");
    release.set_value();
    ASSERT_TRUE(host.wait_for_passes(runner, 1));
    EXPECT_EQ(host.record().passes, 1);
}

TEST_F(ScoutPassTest, PicksAreEmptyWhileAPassRuns) {
    run_pass();
    ASSERT_FALSE(runner.results().empty());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    host.on_call = [released](std::string_view call, const std::string&) {
        if (call == "quotes") released.wait();
    };
    ASSERT_TRUE(runner.start());
    // Nothing waits between start() and this read, so the old picks must be gone by the time
    // start() returns.
    EXPECT_TRUE(runner.results().empty());
    release.set_value();
    ASSERT_TRUE(host.wait_for_passes(runner, ++passes_run));
    EXPECT_FALSE(runner.results().empty());
}

TEST_F(ScoutPassTest, CancelAndJoinEndsARunningPass) {
    std::promise<void> in_quotes;
    std::future<void> reached = in_quotes.get_future();
    host.on_call = [&](std::string_view call, const std::string&) {
        if (call != "quotes") return;
        // The first batch waits in the broker until the desk stops.
        in_quotes.set_value();
        EXPECT_TRUE(kestrune::testing::eventually([&] { return runner.cancel_requested(); }));
    };
    ASSERT_TRUE(runner.start());
    reached.wait();
    runner.cancel_and_join();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(runner.status(), "Scout cancelled");
    EXPECT_EQ(host.record().quote_batch_sizes.size(), 1U);
}

TEST(ScoutRunnerStatus, ProgressIsClampedAndRounded) {
    kestrune::testing::FakeScoutHost host;
    ScoutRunner runner(host, "");
    EXPECT_EQ(runner.status(), ScoutRunner::kIdleStatus);
    EXPECT_FLOAT_EQ(runner.progress(), 0.0F);
    struct Case {
        double in;
        float out;
    };
    // 0.0285 becomes 0.029, rounded to three places, while -3 and 7 are pulled to 0 and 1. NaN
    // needs its own handling, since a plain std::clamp would return it unchanged. The 0.5 case has
    // to stay last, because the final check expects that progress to remain.
    for (const Case c : {Case{0.0285, 0.029F}, Case{-3, 0}, Case{7, 1}, Case{std::nan(""), 0}, Case{0.5, 0.5F}}) {
        runner.set_status(c.in, "x", false);
        EXPECT_FLOAT_EQ(runner.progress(), c.out) << c.in;
    }
    runner.set_status_line("Run Scout first — nothing to apply.");
    EXPECT_EQ(runner.status(), "Run Scout first — nothing to apply.");
    EXPECT_FLOAT_EQ(runner.progress(), 0.5F) << "the line alone changes";
}

}  // namespace
