/*
 * Checks an account book rule by rule against a scripted desk host, a paper broker, a temporary
 * data folder and two clocks moved by hand. Balances go in as the reply the host gives to a
 * refresh or straight through a store call, and come back out as snapshot, peak, session anchor,
 * sizing money or curve points. Anchors and the stored peak also pass through JSON files in the
 * folder, so some tests write such a file first, or build a second book over the same folder to
 * act as a restart. The wall clock sets the time of the market day and the steady clock the wait
 * between anchor tries, so the two are moved separately.
 */
#include "desk/account_book.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/account_book_fixture.h"

namespace kestrune {
namespace {

using testing::AccountBookParts;
using testing::FakeAccountHost;

// 2025-06-16, a Monday in daylight time: 09:35 Eastern is 13:35 UTC.
constexpr std::int64_t kMidnightUtcMs = 1'750'032'000'000;
// 13 h 35 min is 815 minutes or 48,900,000 ms, which makes this 1,750,080,900,000. It is the
// latest time at which these tests expect an anchor to be taken on the day itself; one minute more
// and there is none.
constexpr std::int64_t kOpenPlusFiveMs = kMidnightUtcMs + (13 * 60 + 35) * 60'000;
constexpr const char* kDate = "2025-06-16";

// Figures left out are zero, not unknown. That matters for sizing, where a live account with
// equity but neither buying power nor cash sizes nothing.
AccountBalances balances(double equity, double buying_power = 0, double cash = 0) {
    AccountBalances b;
    b.equity = equity;
    b.buying_power = buying_power;
    b.cash = cash;
    return b;
}

// The parts are a base class, so clocks, host, folder and book are already built when the
// constructor body sets the wall clock, and the tests can name them directly.
class AccountBookTest : public ::testing::Test, protected AccountBookParts {
protected:
    AccountBookTest() { wall.set(kOpenPlusFiveMs); }

    std::string path(const std::string& name) const { return folder.str() + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the book reads it. Truncating keeps the tail of a longer earlier text out of a
        // shorter one.
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    }
    nlohmann::json read_json(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // Parsing without exceptions turns a missing or broken file into a discarded value.
        // Calling value() on that throws, so a test that expected a file still fails.
        return nlohmann::json::parse(in, nullptr, false);
    }
    void live_reply(double equity, double buying_power = 0) {
        // Cash is set equal to the equity, so the account in the reply carries no debit.
        host.reply_live(Result<AccountBalances>::success(balances(equity, buying_power, equity)));
    }
};

TEST_F(AccountBookTest, APaperRefreshTakesThePaperBookAndQueuesNoPeakWrite) {
    ASSERT_TRUE(book.refresh("test"));
    EXPECT_DOUBLE_EQ(book.snapshot().equity, SimBroker::kDefaultStartCash);
    EXPECT_DOUBLE_EQ(book.paper().equity, SimBroker::kDefaultStartCash);
    EXPECT_DOUBLE_EQ(book.equity_peak(), SimBroker::kDefaultStartCash);
    EXPECT_EQ(book.live().equity, 0) << "a paper read never stands in for the broker's";
    EXPECT_TRUE(host.peaks().empty()) << "only a live peak is kept on disk";
    EXPECT_EQ(host.live_reads(), 0);
}

TEST_F(AccountBookTest, ALivePeakIsQueuedUnderTheDeskLockOnlyWhenItRises) {
    host.set_live(true);
    struct Step {
        double equity;
        std::vector<double> queued_after;
    };
    // The expected queue is cumulative. 30,000 is queued, 29,000 and a second 30,000 leave the
    // list alone, which shows that the comparison is strict, and 31,000 is appended behind the
    // first.
    const std::vector<Step> steps = {
        {30'000, {30'000}},
        {29'000, {30'000}},  // lower: nothing new
        {30'000, {30'000}},  // equal: nothing new
        {31'000, {30'000, 31'000}},
    };
    for (const Step& step : steps) {
        live_reply(step.equity, 2 * step.equity);
        ASSERT_TRUE(book.refresh("test"));
        std::vector<double> queued;
        for (const FakeAccountHost::QueuedPeak& peak : host.peaks()) {
            EXPECT_TRUE(peak.under_desk_lock) << peak.peak;
            queued.push_back(peak.peak);
        }
        EXPECT_EQ(queued, step.queued_after) << step.equity;
        EXPECT_DOUBLE_EQ(book.snapshot().equity, step.equity);
        EXPECT_DOUBLE_EQ(book.live().equity, step.equity);
    }
    EXPECT_DOUBLE_EQ(book.equity_peak(), 31'000);
    // Two of the four refreshes queued nothing and still flushed, so the flush does not depend on
    // a new peak.
    EXPECT_EQ(host.flushes(), 4) << "each refresh writes what it queued";
}

TEST_F(AccountBookTest, AFailedLiveReadKeepsTheLastLiveFiguresNeverThePaperOnes) {
    host.set_live(true);
    host.reply_live(Result<AccountBalances>::failure("HTTP 500"));
    EXPECT_FALSE(book.refresh("test"));
    EXPECT_EQ(book.snapshot().equity, 0) << "before the first live read sizing stays blocked";

    live_reply(40'000, 80'000);
    ASSERT_TRUE(book.refresh("test"));
    host.reply_live(Result<AccountBalances>::failure("HTTP 500"));
    // Without this store the snapshot would still hold 40,000 from the good read, and the check
    // below would pass even if a failed refresh did not touch it.
    book.store_snapshot(balances(1));  // a stale snapshot the failure must replace
    EXPECT_FALSE(book.refresh("test"));
    EXPECT_DOUBLE_EQ(book.snapshot().equity, 40'000);
    EXPECT_DOUBLE_EQ(book.current_equity(), 40'000);
}

TEST_F(AccountBookTest, ConnectKeepsTheLiveReadAndShowsTheRoutesFigures) {
    const auto ok = [](double equity) { return Result<AccountBalances>::success(balances(equity)); };
    const Result<AccountBalances> failed = Result<AccountBalances>::failure("down");
    struct Case {
        const char* name;
        Result<AccountBalances> live_read;
        Result<AccountBalances> paper_read;
        bool live_route;
        double live_after;
        double paper_after;
        double snapshot_after;
    };
    // The last row separates the routes most sharply: a live read of 50,000 is at hand, yet a
    // paper route whose own read failed shows 0 and not the broker's money.
    const std::vector<Case> cases = {
        {"live route, live read", ok(50'000), failed, true, 50'000, 0, 50'000},
        {"live route, failed read", failed, failed, true, 0, 0, 0},
        {"paper route, both reads", ok(50'000), ok(20'000), false, 50'000, 20'000, 20'000},
        {"paper route, failed paper read", ok(50'000), failed, false, 50'000, 0, 0},
    };
    for (const Case& c : cases) {
        FakeAccountHost fresh_host;
        // A new book for each row, because a failed read may leave earlier figures standing. With
        // a shared book the 50,000 of the first row could still be there in the second, which
        // expects 0.
        AccountBook fresh{fresh_host, paper_book, wall, steady, folder.str() + "/"};
        fresh.store_connect_reads(c.live_read, c.paper_read, c.live_route);
        EXPECT_DOUBLE_EQ(fresh.live().equity, c.live_after) << c.name;
        EXPECT_DOUBLE_EQ(fresh.paper().equity, c.paper_after) << c.name;
        EXPECT_DOUBLE_EQ(fresh.snapshot().equity, c.snapshot_after) << c.name;
        EXPECT_DOUBLE_EQ(fresh.equity_peak(), 0) << c.name << ": connect sets no peak";
    }
}

TEST_F(AccountBookTest, SizingMoneyByRouteAndAccount) {
    AccountBalances live = balances(10'000, 0, 4'000);
    // Cash available is set below cash, 3,000 against 4,000, so the margin and the cash account
    // rows cannot pass with the same figure.
    live.cash_available = 3'000;
    book.store_live(live);
    book.store_paper(balances(0, 0, 7'000));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool live;
        bool cash_account;
        double committed;
        double equity;
        double buying_power;
    };
    // Committed money comes off the buying power and leaves the equity alone: 4,000 less 1,500 is
    // 2,500, and 4,000 less 9,000 stops at 0 while the equity stays 10,000. On paper 7,000 less
    // 2,000 is 5,000.
    const std::vector<Case> cases = {
        {"live margin: cash without buying power", true, false, 0, 10'000, 4'000},
        {"live cash account: cash available", true, true, 0, 10'000, 3'000},
        {"live, less what waiting entries hold", true, false, 1'500, 10'000, 2'500},
        {"live, never below zero", true, false, 9'000, 10'000, 0},
        {"paper: the default equity when the book reads zero", false, false, 0, 25'000, 7'000},
        {"paper, less committed", false, false, 2'000, 25'000, 5'000},
    };
    for (const Case& c : cases) {
        const SizingMoney money = book.sizing_money(c.live, c.cash_account, c.committed);
        EXPECT_DOUBLE_EQ(money.equity, c.equity) << c.name;
        EXPECT_DOUBLE_EQ(money.buying_power, c.buying_power) << c.name;
    }

    // A live account without usable figures sizes nothing.
    for (const AccountBalances& bad : {balances(0, 5'000), balances(5'000, 0), balances(nan, nan, nan)}) {
        // The three accounts lack equity, lack both buying power and cash, or hold NaN throughout.
        // NaN equals nothing, so the checks against 0 also prove that it did not get through to
        // the result.
        book.store_live(bad);
        const SizingMoney money = book.sizing_money(true, false, 0);
        EXPECT_EQ(money.equity, 0);
        EXPECT_EQ(money.buying_power, 0);
    }
}

TEST_F(AccountBookTest, UnusedEquity) {
    struct Case {
        const char* name;
        AccountBalances snapshot;
        double committed;
        bool live;
        double unused;
    };
    // 10,000 less 1,300 is 8,700. On the live route the same snapshot is cut to its buying power
    // of 3,000, which the paper route ignores. Cash of -1 is still let through and -1.01 is not,
    // so the edge lies at exactly one dollar of debit.
    const std::vector<Case> cases = {
        {"nothing committed", balances(10'000, 3'000, 5'000), 0, false, 10'000},
        {"less what is committed", balances(10'000, 3'000, 5'000), 1'300, false, 8'700},
        {"live: at most the buying power", balances(10'000, 3'000, 5'000), 1'300, true, 3'000},
        {"a dollar of debit is not borrowing", balances(10'000, 3'000, -1), 1'300, false, 8'700},
        {"an account that borrows has none", balances(10'000, 3'000, -1.01), 0, false, 0},
        {"never negative", balances(1'000, 0, 500), 5'000, false, 0},
    };
    for (const Case& c : cases) {
        book.store_snapshot(c.snapshot);
        EXPECT_DOUBLE_EQ(book.unused_equity(c.committed, c.live), c.unused) << c.name;
    }
}

TEST_F(AccountBookTest, TheSessionAnchorIsTakenUpTo0935AndKeptPerRoute) {
    book.roll_session(kDate);
    EXPECT_DOUBLE_EQ(book.session_anchor(), SimBroker::kDefaultStartCash);
    nlohmann::json file = read_json("session_equity.json");
    EXPECT_EQ(file.value("paper_day", ""), kDate);
    EXPECT_DOUBLE_EQ(file.value("paper_equity", 0.0), SimBroker::kDefaultStartCash);

    // The live route starts its own anchor once the 30 s between tries have
    // passed; the paper one stays in the file.
    host.set_live(true);
    live_reply(60'000, 120'000);
    // The wait runs on the steady clock from the paper try above, and a change of route does not
    // shorten it. The wall clock stays at 09:35, so an anchor may still be taken.
    steady.advance(30'000);
    book.roll_session(kDate);
    EXPECT_DOUBLE_EQ(book.session_anchor(), 60'000);
    file = read_json("session_equity.json");
    EXPECT_EQ(file.value("live_day", ""), kDate);
    EXPECT_DOUBLE_EQ(file.value("live_equity", 0.0), 60'000);
    EXPECT_EQ(file.value("paper_day", ""), kDate);

    // A restart reads each route's anchor back.
    FakeAccountHost next_host;
    AccountBook next{next_host, paper_book, wall, steady, folder.str() + "/"};
    next.load_session(kDate);
    EXPECT_DOUBLE_EQ(next.session_anchor(), SimBroker::kDefaultStartCash);
    next_host.set_live(true);
    // The same file is loaded twice: which of the two anchors comes back depends on the route the
    // host is on at the time of the call.
    next.load_session(kDate);
    EXPECT_DOUBLE_EQ(next.session_anchor(), 60'000);
    // Loading for a date the file does not hold keeps the 60,000 already in memory. Clearing an
    // anchor therefore takes reset_session, as the last step shows.
    next.load_session("2025-06-17");
    EXPECT_DOUBLE_EQ(next.session_anchor(), 60'000) << "another day's file changes nothing";
    next.reset_session(true);
    EXPECT_EQ(next.session_anchor(), 0);
}

TEST_F(AccountBookTest, NoAnchorAfter0935AndARetryWaitsThirtySeconds) {
    // 09:36 Eastern, one minute past the last time for an anchor.
    wall.set(kOpenPlusFiveMs + 60'000);
    book.roll_session(kDate);
    EXPECT_EQ(book.session_anchor(), 0);
    EXPECT_FALSE(std::filesystem::exists(path("session_equity.json")));

    // A try within 30 s of the last does not even read the broker, also
    // after a route change; the next one takes the anchor, and an anchored
    // day reads nothing more.
    host.set_live(true);
    live_reply(60'000, 120'000);
    // Just the wall clock goes back. The steady clock has not moved since the 09:36 try, so that
    // try holds this one off although it took no anchor.
    wall.set(kOpenPlusFiveMs);
    book.roll_session(kDate);
    EXPECT_EQ(host.live_reads(), 0);
    EXPECT_EQ(book.session_anchor(), 0);
    steady.advance(30'000);
    book.roll_session(kDate);
    EXPECT_EQ(host.live_reads(), 1);
    EXPECT_DOUBLE_EQ(book.session_anchor(), 60'000);
    // With the 30 s over again, the wait can no longer be what stops a read. The unchanged count
    // shows that the anchor already held does.
    steady.advance(30'000);
    book.roll_session(kDate);
    EXPECT_EQ(host.live_reads(), 1);
}

TEST_F(AccountBookTest, ADeskLeftRunningOvernightAnchorsTheNextMarketDay) {
    constexpr const char* kNextDate = "2025-06-17";
    constexpr std::int64_t kDayMs = 86'400'000;
    host.set_live(true);
    live_reply(60'000);
    book.roll_session(kDate);
    ASSERT_DOUBLE_EQ(book.session_anchor(), 60'000);

    // The afternoon's passes keep the morning's anchor.
    live_reply(57'000);
    // 15:35 Eastern on the same day, with the steady clock moved on as well so that the wait
    // between tries has run out.
    wall.set(kOpenPlusFiveMs + 6 * 3'600'000);
    steady.advance(6 * 3'600'000);
    ASSERT_TRUE(book.refresh("afternoon"));
    book.roll_session(kDate);
    EXPECT_DOUBLE_EQ(book.session_anchor(), 60'000);
    // 57,000 is 3,000 below the anchor of 60,000, which is 5% and so past the limit of 2%.
    EXPECT_TRUE(book.daily_loss_limit_hit(2)) << "down 5% on the day";

    // The first pass of the next market day, before its open, takes that
    // day's equity: yesterday's loss is not today's.
    wall.set(kOpenPlusFiveMs + kDayMs - 2 * 3'600'000);
    // The wall clock now reads 07:35 Eastern on the next day. The steady clock just has to pass
    // the 30 s between tries for the roll to go ahead.
    steady.advance(14 * 3'600'000);
    const int reads = host.live_reads();
    book.roll_session(kNextDate);
    // The book still holds yesterday's anchor, so this one extra read shows that an anchor counts
    // just for the date it was taken on.
    EXPECT_EQ(host.live_reads(), reads + 1);
    EXPECT_DOUBLE_EQ(book.session_anchor(), 57'000);
    // The equity is still 57,000, the same as the new anchor, so the day's loss is 0%.
    EXPECT_FALSE(book.daily_loss_limit_hit(2));
    const nlohmann::json file = read_json("session_equity.json");
    EXPECT_EQ(file.value("live_day", ""), kNextDate);
    EXPECT_DOUBLE_EQ(file.value("live_equity", 0.0), 57'000);

    // A restart later that day reads the new day's anchor back.
    FakeAccountHost next_host;
    next_host.set_live(true);
    AccountBook next{next_host, paper_book, wall, steady, folder.str() + "/"};
    next.load_session(kNextDate);
    EXPECT_DOUBLE_EQ(next.session_anchor(), 57'000);
}

TEST_F(AccountBookTest, ASessionFileThatDoesNotReadGivesNoAnchor) {
    // These are texts that are empty or cut short, JSON that is no object, days and equities of
    // the wrong type, equities that are not above zero, and bytes that are not JSON at all.
    const std::vector<std::string> bad_files = {
        "",
        "{\"paper_day\":\"2025-06-16\",\"paper_equity\":",
        "[1,2,3]",
        "null",
        "{\"paper_day\":20250616,\"paper_equity\":25000}",
        "{\"paper_day\":\"2025-06-16\",\"paper_equity\":\"25000\"}",
        "{\"paper_day\":\"2025-06-16\",\"paper_equity\":null}",
        "{\"paper_day\":\"2025-06-16\",\"paper_equity\":-5}",
        "{\"paper_day\":\"2025-06-16\",\"paper_equity\":0}",
        "{\"paper_day\":null,\"paper_equity\":25000}",
        "\xff\xfe{\"paper_day\":\"2025-06-16\"}",
    };
    for (const std::string& text : bad_files) {
        write("session_equity.json", text);
        // Loading a bad file leaves the anchor as it was, so it is cleared first. Otherwise a row
        // that was wrongly accepted would make the rows after it fail too.
        book.reset_session(false);
        book.load_session(kDate);
        EXPECT_EQ(book.session_anchor(), 0) << text;
    }
    // A huge anchor is a number like any other; the older single-mode layout
    // still reads.
    write("session_equity.json", "{\"day\":\"2025-06-16\",\"equity\":1e308}");
    book.load_session(kDate);
    EXPECT_DOUBLE_EQ(book.session_anchor(), 1e308);
    book.load_session("short");
    EXPECT_DOUBLE_EQ(book.session_anchor(), 1e308) << "a date that is no date reads nothing";
}

TEST_F(AccountBookTest, DailyLossLimitAtItsBoundary) {
    // Writing the file by hand gives a round anchor of 100,000, whatever start cash the paper book
    // has.
    write("session_equity.json", nlohmann::json{{"paper_day", kDate}, {"paper_equity", 100'000}}.dump());
    book.load_session(kDate);
    ASSERT_DOUBLE_EQ(book.session_anchor(), 100'000);
    struct Case {
        double equity;
        double limit_pct;
        bool hit;
    };
    // 2% of 100,000 is 2,000, so 98,000 is a hit at exactly the limit and 98,000.01 is not. An
    // equity of 0 does not count as a total loss, and a limit of 0 turns the check off even at 50%
    // down.
    for (const Case& c : {Case{98'000, 2, true}, Case{98'000.01, 2, false}, Case{97'000, 2, true},
                          Case{0, 2, false}, Case{50'000, 0, false}}) {
        book.store_paper(balances(c.equity));
        EXPECT_EQ(book.daily_loss_limit_hit(c.limit_pct), c.hit) << c.equity << " at " << c.limit_pct << "%";
    }
    book.reset_session(false);
    EXPECT_FALSE(book.daily_loss_limit_hit(2)) << "no anchor, no limit";
}

TEST_F(AccountBookTest, ALiveDeskDrawsNoPointBeforeItHasSeenALiveBalance) {
    book.load();
    host.set_live(true);
    // The snapshot has a figure but no live read has been stored. The curve must stay empty, which
    // shows that the snapshot alone is not enough for a point.
    book.store_snapshot(balances(12'345));
    book.record_equity_point();
    EXPECT_TRUE(book.curves().live_series().empty());

    book.store_live(balances(30'000, 60'000));
    book.record_equity_point();
    ASSERT_EQ(book.curves().live_series().size(), 1U);
    EXPECT_DOUBLE_EQ(book.curves().live_series().back().equity, 30'000);

    book.go_paper();
    host.set_live(false);
    book.go_live();
    host.set_live(true);
    // Two minutes go by, so the missing point cannot be put down to the last one being too recent.
    wall.advance(120'000);
    book.record_equity_point();
    EXPECT_EQ(book.curves().live_series().size(), 1U) << "a new live route waits for its own read";
}

TEST_F(AccountBookTest, GoingLiveTakesTheStoredPeakAndAResumeKeepsTheHigherOne) {
    write("equity_peak.json", "{\"peak\":90000,\"ts_ms\":1}");
    // Storing a paper read raises the peak, here to 95,000. The 90,000 after going live therefore
    // shows that the stored peak replaces the held one even when it is lower.
    book.store_paper(balances(95'000));
    book.go_live();
    EXPECT_DOUBLE_EQ(book.equity_peak(), 90'000) << "the live route's peak is the stored one";

    book.store_live(balances(99'000, 1));
    // Here the higher of the two wins: the file still says 90,000, and the live read has already
    // lifted the peak to 99,000.
    book.raise_peak_to_stored();
    EXPECT_DOUBLE_EQ(book.equity_peak(), 99'000);

    for (const std::string& bad : {std::string("{\"peak\":"), std::string("{\"peak\":\"x\"}"), std::string("[]")}) {
        write("equity_peak.json", bad);
        book.go_live();
        EXPECT_DOUBLE_EQ(book.equity_peak(), 99'000) << bad << ": a file that does not read keeps the peak";
    }
}

TEST_F(AccountBookTest, APaperRestartStartsANewGenerationAndCurve) {
    book.load();
    book.store_paper(balances(40'000));
    const Result<AccountBalances> fresh = paper_book.account();
    // The result is the number of the paper generation. It goes up on a live desk too, although
    // the desk's own figures are left alone, which is why the next restart returns 2.
    EXPECT_EQ(book.restart_paper(fresh, true), 1);
    EXPECT_DOUBLE_EQ(book.equity_peak(), 40'000) << "a live desk keeps its figures";
    EXPECT_DOUBLE_EQ(book.paper().equity, 40'000);

    EXPECT_EQ(book.restart_paper(fresh, false), 2);
    EXPECT_DOUBLE_EQ(book.equity_peak(), SimBroker::kDefaultStartCash);
    EXPECT_DOUBLE_EQ(book.paper().equity, SimBroker::kDefaultStartCash);
    EXPECT_DOUBLE_EQ(book.snapshot().equity, SimBroker::kDefaultStartCash);

    // The curve is started with the number the last restart returned, so that later points are
    // counted to the same generation.
    book.start_paper_curve(2, fresh);
    const std::vector<EquityPoint> curve = book.curves().paper_series();
    ASSERT_EQ(curve.size(), 1U);
    EXPECT_DOUBLE_EQ(curve.front().equity, SimBroker::kDefaultStartCash);

    // Points of the new generation join its curve.
    wall.advance(120'000);
    book.record_equity_point();
    EXPECT_EQ(book.curves().paper_series().size(), 2U);
}

}  // namespace
}  // namespace kestrune
