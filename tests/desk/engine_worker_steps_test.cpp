// The housekeeping a connected desk pass does before its symbols: the
// market context, the 1-minute history queue, the calibration and the
// pre-open quotes, each seen from the broker's and the origin's side.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using testing::ConnectedDeskFixture;
using testing::DeskFolder;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::RecordedRequest;

// 2024-06-10, a Monday: 09:50 Eastern (open), 09:00 (before the open) and
// 18:00 (after the close).
constexpr std::int64_t kOpenMs = 1'718'027'400'000;
constexpr std::int64_t kBeforeOpenMs = kOpenMs - 50 * 60'000;
// Counted from 09:50, 8 hours 10 minutes is 490 minutes and lands on 18:00.
constexpr std::int64_t kEveningMs = kOpenMs + (8 * 60 + 10) * 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Builds the body of a broker clock reply. The timestamp goes out in whole seconds while the tests
// count milliseconds, hence the division. next_state follows from state: open leads to postmarket,
// anything else leads to open. A test that scripts premarket or closed therefore passes 09:30 as
// next_change too, because the default 16:00 fits an open market.
std::string clock_reply(const std::string& date, const std::string& state, std::int64_t now_ms,
                        const std::string& next_change = "16:00") {
    return nlohmann::json{{"clock",
                           {{"date", date},
                            {"state", state},
                            {"timestamp", now_ms / 1000},
                            {"next_change", next_change},
                            {"next_state", state == "open" ? "postmarket" : "open"}}}}
        .dump();
}

// `count` weekday bars of a market rising calmly, the last one on the
// session before 2024-06-10.
HttpReply rising_history(int count) {
    using namespace std::chrono;
    // Walks back from Friday 2024-06-07 and inserts each weekday at the front, so the list ends up
    // oldest first. Weekends are skipped but market holidays are not: a count of 60 covers twelve
    // full weeks, from 2024-03-18 on, Memorial Day included.
    std::vector<sys_days> sessions;
    for (sys_days day = sys_days{2024y / June / 7}; static_cast<int>(sessions.size()) < count; day -= days{1}) {
        const weekday wd{day};
        if (wd != Saturday && wd != Sunday) sessions.insert(sessions.begin(), day);
    }
    nlohmann::json bars = nlohmann::json::array();
    // Each bar opens at the close before it and gains 0.3 percent: 100 goes to 100.3, then to
    // about 100.6, and 60 bars end near 119.7. With no gap and no falling day, the regime test can
    // expect a BULL name.
    double close = 100;
    for (const sys_days day : sessions) {
        const year_month_day ymd{day};
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        const double open = close;
        close = open * 1.003;
        bars.push_back({{"date", date}, {"open", open}, {"high", close + 0.2}, {"low", open - 0.2},
                        {"close", close}, {"volume", 1'000'000}});
    }
    return HttpReply::text(200, nlohmann::json{{"history", {{"day", bars}}}}.dump());
}

// Both sides are wrapped in ampersands so that only a whole field matches, wherever it stands in
// the query. Without them "symbol=AAA" would also be found in "symbol=AAAB".
bool asks_for(const RecordedRequest& request, const std::string& field) {
    return ("&" + request.query + "&").find("&" + field + "&") != std::string::npos;
}

// Starts each test on an open Monday at 09:50 with one scripted history for whatever symbol is
// asked. SetUp builds no desk, so a test can still change the time, the clock reply or
// settings.json before it calls connected_desk.
class WorkerSteps : public ::testing::Test, protected ConnectedDeskFixture {
protected:
    void SetUp() override {
        set_time(kOpenMs);
        tradier.reply("GET", "/markets/history", rising_history(60));
        script_clock("2024-06-10", "open", kOpenMs);
    }

    // Jumps the wall clock only. The steady clock stays where it is, so a test that also needs
    // time to have elapsed calls advance as well.
    void set_time(std::int64_t wall_ms) { folder.wall.set(wall_ms); }

    // Moves both clocks on, as the worker's sleeps would.
    void advance(std::int64_t ms) {
        folder.wall.set(folder.wall.now_ms() + ms);
        folder.steady.set(folder.steady.now_ms() + ms);
    }

    // The scripted reply is fixed text and does not follow the fake clocks. A test that moves to
    // another date or market state has to script it again.
    void script_clock(const std::string& date, const std::string& state, std::int64_t now_ms,
                      const std::string& next_change = "16:00") {
        tradier.reply("GET", "/markets/clock", HttpReply::text(200, clock_reply(date, state, now_ms, next_change)));
    }

    // A failed connect is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the test then goes on with the unconnected desk.
    std::unique_ptr<Engine> connected_desk(EngineOptions options) {
        auto engine = make_engine(std::move(options));
        const Result<std::string> connected = engine->connect();
        EXPECT_TRUE(connected.ok()) << connected.error();
        return engine;
    }

    int requests(const std::string& path, const std::string& field) const {
        int count = 0;
        for (const RecordedRequest& request : tradier.requests_to(path)) count += asks_for(request, field) ? 1 : 0;
        return count;
    }

    // Quote requests that asked for exactly these tickers, in any order.
    int quotes_of(std::set<std::string> tickers) const {
        int count = 0;
        for (const RecordedRequest& request : tradier.requests_to("/markets/quotes")) {
            const std::size_t start = request.query.find("symbols=");
            if (start == std::string::npos) continue;
            const std::size_t end = request.query.find('&', start);
            // The 8 is the length of "symbols=". In "symbols=AAA,BBB&x=1" the ampersand is at 15,
            // so 15 - 0 - 8 takes the seven characters "AAA,BBB". Without a later field, end is
            // npos, and passing it as the length takes the rest of the query.
            std::stringstream list(request.query.substr(start + 8, end == std::string::npos ? end : end - start - 8));
            std::set<std::string> asked;
            for (std::string ticker; std::getline(list, ticker, ',');) asked.insert(ticker);
            // Comparing sets ignores order but not extra names: a request for AAA, BBB and a third
            // ticker does not count as a quote of AAA and BBB.
            count += asked == tickers ? 1 : 0;
        }
        return count;
    }
};

TEST_F(WorkerSteps, TheFirstConnectedPassReadsTheMarketContextAndThenEveryFifteenMinutes) {
    auto engine = connected_desk(engine_options());
    // Connecting alone leaves the regime unknown; the pass below is what fills it.
    EXPECT_EQ(engine->market().regime().regime_name, "UNKNOWN");

    engine->tick_once();
    const MarketRegime regime = engine->market().regime();
    EXPECT_NE(regime.regime_name, "UNKNOWN") << "a desk whose regime stays unknown refuses every entry";
    // rfind with position 0 can match at the start only, so this is a prefix test that accepts
    // each regime name beginning with BULL.
    EXPECT_EQ(regime.regime_name.rfind("BULL", 0), 0U) << regime.regime_name;
    // Every sector fund is read for the sector table.
    for (const char* fund : {"symbol=XLK", "symbol=XLE", "symbol=XLV"}) {
        EXPECT_EQ(requests("/markets/history", fund), 1) << fund;
    }

    advance(60'000);
    engine->tick_once();
    EXPECT_EQ(requests("/markets/history", "symbol=XLK"), 1) << "refreshed again within 15 minutes";

    // The passes run at 0, 1 and 16 minutes, so the third is past the interval counted from the
    // first read.
    advance(15 * 60'000);
    engine->tick_once();
    EXPECT_EQ(requests("/markets/history", "symbol=XLK"), 2);
}

TEST_F(WorkerSteps, ConnectQueuesTodaysHistoryAndEachPassFetchesFourTickers) {
    const std::vector<std::string> tickers = {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH", "III", "JJJ"};
    // Written before the desk is built, because the connect that follows must already find the ten
    // tickers to queue them.
    DeskFolder::write_json(folder.data() + "settings.json", {{"watchlist", tickers}});
    // After the close the pass reads no intraday bars of its own: every
    // 1-minute request below is the history queue's.
    set_time(kEveningMs);
    script_clock("2024-06-10", "closed", kEveningMs, "09:30");
    auto engine = connected_desk(engine_options());
    EXPECT_EQ(engine->market_feed().history_queue_size(), tickers.size());
    EXPECT_EQ(requests("/markets/timesales", "interval=1min"), 0);

    // Ten queued tickers at four a pass leave 6, 2 and 0. The request totals are cumulative, 4, 8
    // and 10, so the last pass takes just the two that remain.
    const std::vector<std::size_t> left = {6, 2, 0};
    const std::vector<int> fetched = {4, 8, 10};
    for (std::size_t pass = 0; pass < left.size(); ++pass) {
        advance(1'000);
        engine->tick_once();
        EXPECT_EQ(engine->market_feed().history_queue_size(), left[pass]) << "pass " << pass;
        EXPECT_EQ(requests("/markets/timesales", "interval=1min"), fetched[pass]) << "pass " << pass;
    }
    // The totals alone would also fit one ticker fetched twice and another skipped, so each is
    // checked for exactly one request.
    for (const std::string& ticker : tickers) {
        EXPECT_EQ(requests("/markets/timesales", "symbol=" + ticker), 1) << ticker;
    }
}

TEST_F(WorkerSteps, BeforeTheOpenEveryPassQuotesTheWatchlistAndQueuesItsHistory) {
    const std::vector<std::string> tickers = {"AAA", "BBB"};
    DeskFolder::write_json(folder.data() + "settings.json", {{"watchlist", tickers}});
    // Priced once, the rows need no missing-price request of their own.
    tradier.reply("GET", "/markets/quotes",
                  HttpReply::text(200, R"({"quotes":{"quote":[{"symbol":"AAA","bid":10,"ask":10.02,"last":10.01,)"
                                       R"("type":"stock"},{"symbol":"BBB","bid":20,"ask":20.02,"last":20.01,)"
                                       R"("type":"stock"}]}})"));
    set_time(kBeforeOpenMs);
    script_clock("2024-06-10", "premarket", kBeforeOpenMs, "09:30");
    auto engine = connected_desk(engine_options());
    engine->tick_once();
    // Connecting and the first pass may quote the same pair too, so the count is taken here and
    // only the growth over one further pass is judged.
    const int quoted_before = quotes_of({"AAA", "BBB"});

    advance(1'000);
    engine->tick_once();
    EXPECT_EQ(quotes_of({"AAA", "BBB"}), quoted_before + 1);

    // Once the bell rings the watchlist is no longer quoted whole each pass.
    set_time(kOpenMs);
    script_clock("2024-06-10", "open", kOpenMs);
    advance(60'000);
    // This pass takes up the change to the open market. The baseline is read after it, so the last
    // pass shows what an ordinary pass in the session does.
    engine->tick_once();
    const int quoted_at_open = quotes_of({"AAA", "BBB"});
    advance(1'000);
    engine->tick_once();
    EXPECT_EQ(quotes_of({"AAA", "BBB"}), quoted_at_open);
}

// A calibration document whose one bucket answers with `wins` of 40.
std::string calibration_document(const std::string& generated, int wins) {
    return nlohmann::json{{"generated_utc", generated},
                          {"buckets", {{"swing_long|BULL_QUIET", {{"wins", wins}, {"n", 40}}}}}}
        .dump();
}

// Building the desk downloads nothing (it is built on the window's
// thread); the window's start-up refresh fetches once, and the worker once
// per market date.
TEST_F(WorkerSteps, TheCalibrationIsFetchedAtStartAndOncePerMarketDate) {
    // Declared before the desk so that it is destroyed after it and can still answer for as long
    // as the desk exists.
    HttpTestServer origin;
    origin.route("GET", "/downloads/p_win_calibration.json",
                 HttpReply::text(200, calibration_document("2026-01-01T00:00:00Z", 30)));
    const auto fetches = [&origin] {
        int count = 0;
        for (const RecordedRequest& request : origin.requests()) {
            count += request.path == "/downloads/p_win_calibration.json" ? 1 : 0;
        }
        return count;
    };
    EngineOptions options = engine_options();
    options.calibration_origin = origin.base_url();
    auto engine = connected_desk(options);
    EXPECT_EQ(fetches(), 0) << "building and connecting the desk download nothing";
    // Stands in for the window's start-up refresh, which the test has to call itself.
    engine->market().refresh_calibration();
    EXPECT_EQ(fetches(), 1) << "fetched at start";
    EXPECT_TRUE(DeskFolder::read_json(folder.data() + "p_win_calibration.json").is_object());

    // The start-up fetch does not count as the market date's own, so the first pass downloads
    // again although the file is only moments old.
    engine->tick_once();
    EXPECT_EQ(fetches(), 2) << "the session date's refresh";
    EXPECT_EQ(log_count("PROB", "Refreshed p_win_calibration.json for 2024-06-10"), 1);
    for (int pass = 0; pass < 3; ++pass) {
        advance(60'000);
        engine->tick_once();
    }
    EXPECT_EQ(fetches(), 2) << "at most once a market date";

    advance(kDayMs);
    // Scripted after the advance so that the broker's timestamp and date agree with the new wall
    // time. The new date is what allows the third download; the document served is still the same
    // one.
    script_clock("2024-06-11", "open", folder.wall.now_ms());
    engine->tick_once();
    EXPECT_EQ(fetches(), 3);
    EXPECT_EQ(log_count("PROB", "Refreshed p_win_calibration.json for 2024-06-11"), 1);
    // A first start without a file is no failure to report.
    EXPECT_EQ(log_count("PROB", "Keeping prior"), 0);
}

TEST_F(WorkerSteps, AFirstStartWithoutACalibrationFileReportsNothingAmiss) {
    HttpTestServer origin;  // answers 404: nothing published yet
    EngineOptions options = engine_options();
    options.calibration_origin = origin.base_url();
    // The desk is neither connected nor ticked, so this covers only what building it writes to the
    // log.
    auto engine = make_engine(options);
    EXPECT_EQ(log_count("PROB", "Keeping prior"), 0);
}

}  // namespace
}  // namespace kestrune
