/*
 * Tests how a desk reads its account figures and market data, keeps the last good ones and limits
 * how often it asks again. The fixture opens an Engine on its own data folder with a fake Tradier
 * server as broker; a typical test scripts a reply, triggers a refresh, then reads the snapshot or
 * counts requests. Two clocks are moved by hand: the wall clock places the desk in the trading
 * day, and the steady clock spaces the fetches.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_account_replies.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"
#include "orders/paper_book_json.h"
#include "orders/sim_broker.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::FakeTradier;
using testing::HttpReply;

// 2025-06-16, a Monday in daylight time: 09:35 Eastern is 13:35 UTC.
constexpr std::int64_t kMidnightUtcMs = 1'750'032'000'000;
constexpr std::int64_t kOpenPlusFiveMs = kMidnightUtcMs + (13 * 60 + 35) * 60'000;
constexpr const char* kDate = "2025-06-16";

class MarketContext : public ::testing::Test {
protected:
    // The wall clock is set before the desk opens, so the Engine is already built at 09:35
    // Eastern.
    void SetUp() override {
        folder.wall.set(kOpenPlusFiveMs);
        open_desk();
    }
    // A desk on the folder, its broker the fake Tradier account.
    void open_desk() {
        // Runs in SetUp and again in a test that has closed its first desk; the folder, paper book
        // and fake server are the same for both.
        EngineOptions options = folder.options();
        options.paper_book = paper;
        options.tradier_endpoints = TradierEndpoints{tradier.production_url(), tradier.sandbox_url(), "ws://127.0.0.1:9"};
        engine = std::make_unique<Engine>(folder.data(), options);
        BrokerConnection connection;
        connection.broker = "tradier";
        connection.tradier_token = FakeTradier::kToken;
        connection.production = true;
        // The connection must be in the settings first, because the broker session is configured
        // from the desk record read back from them.
        engine->settings().set_connection(connection);
        engine->broker_session().configure(engine->settings().desk());
    }
    // The desk's paper book holds `cash` and nothing else, as a book handed
    // over whole; the desk reads it at its next balances refresh.
    void hand_paper_book(double cash) {
        PaperBookFile book;
        book.cash = cash;
        const ScopedDataFolder in_folder(folder.data());
        // An ASSERT in a helper returns from the helper alone, so the caller wraps this call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(paper->replace_book(paper_book_json(book)).ok());
    }

    FakeTradier tradier;
    DeskFolder folder;
    // Made from `folder`, so it must stay declared after it. The test keeps a share of the book
    // and can replace its contents while the desk is open.
    std::shared_ptr<SimBroker> paper = folder.new_paper_book();
    // Declared last and so destroyed first, while the folder and the fake server it uses still
    // exist.
    std::unique_ptr<Engine> engine;
};

TEST_F(MarketContext, AFailedLiveBalanceReadKeepsTheLastLiveFigures) {
    // Paper figures first: they must never stand in for live ones.
    ASSERT_TRUE(engine->account().refresh("test"));
    const double paper_equity = engine->account().snapshot().equity;
    ASSERT_GT(paper_equity, 0);

    // The desk goes live on a broker whose balances fail from the start.
    tradier.reply("GET", "/accounts/VA000001/balances", FakeTradier::server_error());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    EXPECT_FALSE(engine->account().refresh("test"));
    // Starting from -1 shows that the call writes the zeros itself and does not just leave its
    // arguments alone.
    double equity = -1;
    double buying_power = -1;
    engine->equity_and_buying_power(equity, buying_power, "");
    // Before the first good live read nothing may be sized.
    EXPECT_EQ(equity, 0);
    EXPECT_EQ(buying_power, 0);
    EXPECT_EQ(engine->account().snapshot().equity, 0);

    tradier.reply_fixture("GET", "/accounts/VA000001/balances", 200, "balances.json");
    ASSERT_TRUE(engine->account().refresh("test"));
    const AccountBalances live = engine->account().snapshot();
    ASSERT_GT(live.equity, 0);
    // The two equities must differ, or the last checks could not tell a kept live figure from a
    // fall back to paper.
    ASSERT_NE(live.equity, paper_equity);

    tradier.reply("GET", "/accounts/VA000001/balances", FakeTradier::server_error());
    // The failed read is reported as false, yet the snapshot from the good read stays in place and
    // still sizes orders.
    EXPECT_FALSE(engine->account().refresh("test"));
    engine->equity_and_buying_power(equity, buying_power, "");
    EXPECT_DOUBLE_EQ(equity, live.equity);
    EXPECT_DOUBLE_EQ(engine->account().snapshot().equity, live.equity);
}

TEST_F(MarketContext, WaitingEntriesReduceBuyingPowerButAWorkingSellDoesNot) {
    // A desk that has not read its paper book yet has no paper figures.
    double equity = 0;
    double buying_power = 0;
    engine->equity_and_buying_power(equity, buying_power, "");
    EXPECT_EQ(equity, 25'000);  // an empty paper snapshot sizes with the default

    // A live desk that ran before left a sell working on AAA, whose shares
    // are gone, a buy planned on BBB and a short sale working on CCC; the
    // broker lists both orders and holds nothing.
    SymbolState sell;
    sell.symbol = "AAA";
    sell.pending_order_id = "11";
    sell.pending_side = OrderSide::sell;
    sell.pending_qty = 10;
    sell.pending_limit_price = 100;
    SymbolState planned;
    planned.symbol = "BBB";
    planned.planned_buy_qty = 5;
    planned.planned_buy_limit = 20;
    // Copied from the sell, so it keeps quantity 10 and limit 100.
    SymbolState shorting = sell;
    shorting.symbol = "CCC";
    shorting.pending_order_id = "12";
    shorting.pending_side = OrderSide::sell_short;
    testing::script_tradier_account(tradier,
                                    {testing::tradier_open_order("11", "AAA", "sell", 10, 100),
                                     testing::tradier_open_order("12", "CCC", "sell_short", 10, 100)},
                                    {});
    // The first desk is closed before its folder is seeded, and the desk opened next starts from
    // the seeded rows.
    engine.reset();
    ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {sell, planned, shorting}).ok());
    open_desk();
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    // Both orders must be followed as working with no shares held, or the sums below would say
    // nothing about orders.
    for (const char* ticker : {"AAA", "CCC"}) {
        ASSERT_TRUE(engine->symbol_row(ticker)->working) << ticker;
        ASSERT_EQ(engine->symbol_row(ticker)->qty, 0) << ticker;
    }
    const double free_power = engine->account().snapshot().buying_power;
    // More than the 1,100 about to be held back, so the expected remainder stays positive.
    ASSERT_GT(free_power, 1'100);

    engine->equity_and_buying_power(equity, buying_power, "");
    // BBB's planned buy holds back 5 x 20 = 100 and CCC's short sale 10 x 100 = 1,000. AAA's sell
    // is also 10 x 100 but holds back nothing.
    EXPECT_DOUBLE_EQ(buying_power, free_power - 100 - 1'000);
    // Naming a symbol leaves its own order out of the sum: CCC's 1,000 is free again and only
    // BBB's 100 is held back.
    engine->equity_and_buying_power(equity, buying_power, "CCC");
    EXPECT_DOUBLE_EQ(buying_power, free_power - 100);
}

TEST_F(MarketContext, TheSessionAnchorIsTakenAt0935AndNotAt0936) {
    engine->account().roll_session(kDate);
    EXPECT_GT(engine->account().session_anchor(), 0);
    const nlohmann::json file = DeskFolder::read_json(folder.data() + "session_equity.json");
    EXPECT_EQ(file.value("paper_day", ""), kDate);

    DeskFolder late_folder;
    // One minute later, at 09:36, and in a separate folder, so the anchor saved by the first desk
    // cannot be picked up and 0 means none was taken.
    late_folder.wall.set(kOpenPlusFiveMs + 60'000);
    auto late = late_folder.make_engine();
    late->account().roll_session(kDate);
    EXPECT_EQ(late->account().session_anchor(), 0);
}

TEST_F(MarketContext, DailyLossLimitAtItsBoundary) {
    // The older single-mode layout still provides the anchor.
    DeskFolder::write_json(folder.data() + "session_equity.json", {{"day", kDate}, {"equity", 100'000}});
    // The desk was opened before this file was written, so the anchor has to be loaded explicitly.
    engine->account().load_session(kDate);
    ASSERT_DOUBLE_EQ(engine->account().session_anchor(), 100'000);
    struct Case {
        double equity;
        bool hit;
    };
    // Against the 100,000 anchor, 98,000 is a loss of 2,000, or 2 percent, and already counts as a
    // hit; one cent more equity does not. Equity 0 is no hit either, although the same sum would
    // make it a loss of 100 percent.
    for (const Case& c : {Case{98'000, true}, Case{98'000.01, false}, Case{97'000, true}, Case{0, false}}) {
        ASSERT_NO_FATAL_FAILURE(hand_paper_book(c.equity));
        ASSERT_TRUE(engine->account().refresh("test"));
        // A book of cash alone has equity equal to that cash, which lets each case set the equity
        // to the cent.
        ASSERT_DOUBLE_EQ(engine->account().snapshot().equity, c.equity);
        EXPECT_EQ(engine->account().daily_loss_limit_hit(engine->settings().views()->desk.daily_loss_limit_pct), c.hit) << c.equity;
    }
}

TEST_F(MarketContext, IvRankIsFetchedAtMostOncePer3300Seconds) {
    BookTape tape;
    const std::size_t before = tradier.request_count();
    engine->market().update_iv_rank("AAPL", 190, tape);
    const std::size_t first = tradier.request_count();
    EXPECT_GT(first, before);
    // One millisecond short of 3,300 seconds still sends nothing. The next one makes exactly
    // 3,300,000 ms and the fetch is due, so the limit itself counts as elapsed.
    folder.steady.advance(3'299'999);
    engine->market().update_iv_rank("AAPL", 190, tape);
    EXPECT_EQ(tradier.request_count(), first);
    folder.steady.advance(1);
    engine->market().update_iv_rank("AAPL", 190, tape);
    EXPECT_GT(tradier.request_count(), first);
}

TEST_F(MarketContext, HistoryHydratesFourTickersAPassAndANewDateDropsTheRest) {
    std::vector<std::string> tickers;
    for (int i = 0; i < 10; ++i) tickers.push_back("T" + std::to_string(i));
    tickers.push_back("t0");  // the same ticker once normalised
    engine->market_feed().enqueue_history(tickers, 20250616);
    // Eleven names go in but ten are queued, since t0 and T0 are one ticker. Each pass then takes
    // four, leaving 6 and then 2.
    EXPECT_EQ(engine->market_feed().history_queue_size(), 10U);
    engine->market_feed().drain_history(20250616);
    EXPECT_EQ(engine->market_feed().history_queue_size(), 6U);
    engine->market_feed().drain_history(20250616);
    EXPECT_EQ(engine->market_feed().history_queue_size(), 2U);
    // The two names left from the 16th go when the date changes; had they stayed, the size would
    // be 3.
    engine->market_feed().enqueue_history({"AAPL"}, 20250617);
    EXPECT_EQ(engine->market_feed().history_queue_size(), 1U);
    // With date 0 the queue does not grow, so MSFT is not queued beside AAPL.
    engine->market_feed().enqueue_history({"MSFT"}, 0);
    EXPECT_EQ(engine->market_feed().history_queue_size(), 1U);
}

// Daily bars of the 30 weekdays before the test day, gently rising.
std::string daily_history() {
    nlohmann::json days = nlohmann::json::array();
    const std::int64_t day_ms = 86'400'000;
    int added = 0;
    for (std::int64_t ms = kMidnightUtcMs - 45 * day_ms; ms < kMidnightUtcMs && added < 30; ms += day_ms) {
        // 16:00 UTC is around midday Eastern, so the Eastern date equals the UTC date; midnight
        // UTC would still fall on the evening before.
        const EasternTime t = eastern_parts(ms + 16 * 3'600'000);
        if (weekday_of(t.year, t.month, t.day) == 0 || weekday_of(t.year, t.month, t.day) == 6) continue;
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
        // `added` counts only the bars kept, so closes run from 100 to 129 in steps of one, with
        // no jump over a weekend.
        const double close = 100 + added;
        days.push_back({{"date", date}, {"open", close - 0.5}, {"high", close + 1}, {"low", close - 1},
                        {"close", close}, {"volume", 1'000'000}});
        ++added;
    }
    return nlohmann::json{{"history", {{"day", days}}}}.dump();
}

TEST_F(MarketContext, MacroRefreshClassifiesFromRecordedBarsOncePer900Seconds) {
    tradier.reply("GET", "/markets/history", HttpReply::text(200, daily_history()));
    EXPECT_EQ(engine->market().regime().regime_name, "UNKNOWN");
    engine->market().refresh_macro();
    const MarketRegime regime = engine->market().regime();
    EXPECT_NE(regime.regime_name, "UNKNOWN");
    EXPECT_GT(regime.breadth, -1);

    const std::size_t requests = tradier.request_count();
    // The steady clock stops 1 ms short of 900 seconds, where the refresh sends nothing; the next
    // millisecond makes it due.
    folder.steady.advance(899'999);
    engine->market().refresh_macro();
    EXPECT_EQ(tradier.request_count(), requests);
    folder.steady.advance(1);
    engine->market().refresh_macro();
    EXPECT_GT(tradier.request_count(), requests);
}

// Counts exact matches in the PROB channel of the process-wide log. Lines from earlier tests may
// still be there, so a caller needs a text that no other test logs.
int prob_lines(const std::string& text) {
    int count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == "PROB" && entry.text == text) ++count;
    }
    return count;
}

TEST_F(MarketContext, CalibrationRefreshesOncePerDayAtTheOpenBell) {
    const std::string day = "2031-02-03";  // a date no other test refreshes
    const std::string bell = "Refreshed p_win_calibration.json for " + day + " (cash open bell)";
    ASSERT_TRUE(engine->settings().desk().enforce_market_hours);
    engine->market().refresh_pwin_calibration(day, 3, engine->settings().views()->desk.enforce_market_hours);
    EXPECT_EQ(prob_lines(bell), 0);
    // The day is asked for twice on purpose, and the second call must add no line. The earlier
    // call with 3 did not use up the day's refresh either, or the count would stay 0.
    engine->market().refresh_pwin_calibration(day, 4, engine->settings().views()->desk.enforce_market_hours);
    engine->market().refresh_pwin_calibration(day, 4, engine->settings().views()->desk.enforce_market_hours);
    EXPECT_EQ(prob_lines(bell), 1);
    engine->market().refresh_pwin_calibration("2031-02", 4, engine->settings().views()->desk.enforce_market_hours);  // not a date
    EXPECT_EQ(prob_lines("Refreshed p_win_calibration.json for 2031-02 (cash open bell)"), 0);
}

TEST(MidPrice, TakesTheFirstAliasWithAPrice) {
    Quote vix;
    vix.symbol = "VIX";
    Quote index;
    index.symbol = "$VIX.X";
    index.bid = 14;
    index.ask = 15;
    // Unqualified, MarketContext would mean the fixture in this unnamed namespace; the qualified
    // name finds the class under test. VIX comes first but has no bid or ask, so $VIX.X gives (14
    // + 15) / 2 = 14.5.
    EXPECT_DOUBLE_EQ(kestrune::MarketContext::mid_price({vix, index}, {"VIX", "$VIX.X"}), 14.5);
    // With no priced alias the result is 0, which a caller has to read as no price.
    EXPECT_DOUBLE_EQ(kestrune::MarketContext::mid_price({vix}, {"VIX", "$VIX.X"}), 0);
}

}  // namespace
}  // namespace kestrune
