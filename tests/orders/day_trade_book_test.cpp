/*
 * Exercises two books that keep their state in files: one lists buys and sells to count day
 * trades, the other holds sale proceeds until they settle. Each test drives a book through a
 * settable clock and a set of test files, then checks both the in-memory answers and the text on
 * disk. Restart tests put rows in a file first and then call load, since load is what brings saved
 * rows into a book. Live and paper records are kept apart by a flag passed to the calls.
 */
#include "orders/day_trade_book.h"

#include <fstream>

#include <gtest/gtest.h>

#include "foundation/storage/data_folder.h"
#include "orders/cash_settlement_book.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

using testing::kDayMs;
using testing::kTuesdayMorningMs;
using testing::last_log;

class DayTradeBookTest : public ::testing::Test {
protected:
    // Must stay declared before the book, because members are built in declaration order and the
    // book's constructor takes this object's clock.
    testing::PaperFiles files_;
    DayTradeBook book_{files_.clock};
};

TEST_F(DayTradeBookTest, LiveFillsAreWrittenPaperFillsAreNot) {
    (void)book_.record("AAPL", OrderSide::buy, true);
    (void)book_.record("AAPL", OrderSide::sell, true);
    (void)book_.record("MSFT", OrderSide::buy, false);
    (void)book_.record("", OrderSide::sell, true);
    // Both rows carry the same ts_ms because the clock is never moved here. The paper buy and the
    // fourth call leave no line in the file.
    EXPECT_EQ(files_.read("day_trades.jsonl"),
              "{\"symbol\":\"AAPL\",\"side\":\"buy\",\"ts_ms\":1736868667000}\n"
              "{\"symbol\":\"AAPL\",\"side\":\"sell\",\"ts_ms\":1736868667000}\n");
    EXPECT_EQ(book_.records(true).size(), 2u);
    EXPECT_EQ(book_.records(false).size(), 1u);
    // A buy followed by a sell of AAPL makes one day trade, while the lone paper buy of MSFT makes
    // none.
    EXPECT_EQ(book_.day_trades_used(true), 1);
    EXPECT_EQ(book_.day_trades_used(false), 0);
}

TEST_F(DayTradeBookTest, AnOddSymbolRoundTripsOnOneLine) {
    // A quote, a backslash and a newline all need escaping in JSON. An unescaped newline would
    // split one record over two lines and break the line-by-line format.
    const std::string odd = "A\"B\\C\nD";
    (void)book_.record(odd, OrderSide::buy, true);
    (void)book_.record(odd, OrderSide::sell, true);
    (void)book_.record("AAPL", OrderSide::buy, true);
    // A second book stands in for a program restart: it has no records of its own until load reads
    // back what the first one wrote.
    DayTradeBook restarted(files_.clock);
    (void)restarted.load();
    std::vector<DayTradeRecord> records = restarted.records(true);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].symbol, odd);
    EXPECT_EQ(records[1].side, OrderSide::sell);
    EXPECT_EQ(records[2].symbol, "AAPL");
    // The odd symbol's buy and sell pair up as one day trade; the AAPL buy has no sell.
    EXPECT_EQ(restarted.day_trades_used(true), 1);
}

TEST_F(DayTradeBookTest, ThePaperListIsRebuiltFromTheBlotter) {
    // The rows mix CRLF and LF endings with a zero time, a time held as a string, a numeric side,
    // an array, a fractional time and a last line cut off mid-key. Bad rows cost only themselves:
    // three of the ten survive.
    files_.write("paper_blotter.jsonl",
          "{\"id\":\"P1\",\"price\":1.0,\"qty\":1,\"side\":\"buy\",\"symbol\":\"AAPL\",\"ts_ms\":1736868667000}\r\n"
          "{\"id\":\"P2\",\"price\":1.0,\"qty\":1,\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_ms\":1736868668000}\r\n"
          "{\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_ms\":0}\n"
          "{\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_ms\":\"1736868668000\"}\n"
          "{\"side\":5,\"symbol\":\"AAPL\",\"ts_ms\":1736868668000}\n"
          "[\"sell\"]\n"
          "{\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_ms\":1736868668000}\n"
          "{\"price\":1.0,\"qty\":1,\"side\":\"BUY\",\"symbol\":\"AAPL\",\"ts_ms\":1736868668000}\n"
          "{\"price\":1.0,\"qty\":1,\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_ms\":1736868668000.7}\n"
          "{\"side\":\"sell\",\"symbol\":\"AAPL\",\"ts_");
    files_.write("day_trades.jsonl", "{\"symbol\":\"MSFT\",\"side\":\"buy\",\"ts_ms\":1736868667000}\n"
                                     "{\"symbol\":\"MSFT\",\"side\":\"Sell\",\"ts_ms\":1736868667000}\n");
    (void)book_.load();
    std::vector<DayTradeRecord> paper = book_.records(false);
    ASSERT_EQ(paper.size(), 3u);
    EXPECT_EQ(paper[2].ts_ms, 1736868668000);
    EXPECT_EQ(book_.day_trades_used(false), 1);
    // The two live rows differ only in side, "buy" against "Sell", and just one of them is kept.
    EXPECT_EQ(book_.records(true).size(), 1u);
}

TEST_F(DayTradeBookTest, MissingFilesAreEmptyLists) {
    EXPECT_TRUE(book_.load().ok());
    EXPECT_TRUE(book_.records(true).empty());
    EXPECT_TRUE(book_.records(false).empty());
    auto none = read_day_trade_jsonl(files_.path("nowhere/none.jsonl"));
    // Stops the test before the next line dereferences a result that holds no list.
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(book_.history_known(true));
}

// Friday 2025-03-14 10:00 Eastern and the Monday 08:00 it settles on.
constexpr std::int64_t kFridaySale = 1'741'960'800'000;
// This is 252,000,000 ms, or 70 hours, after the sale, so the weekend is skipped.
constexpr std::int64_t kMondaySettles = 1'742'212'800'000;

// Inherits the files and clock. GoogleTest does not run the base fixture's tests again for a
// derived one.
class CashSettlementBookTest : public DayTradeBookTest {
protected:
    CashSettlementBook settlements_{files_.clock};
};

TEST_F(CashSettlementBookTest, OnlyCashAccountSalesOfADollarSettleLater) {
    files_.clock.set(kFridaySale);
    (void)settlements_.add(false, OrderSide::sell, 500);
    (void)settlements_.add(true, OrderSide::sell_short, 500);
    (void)settlements_.add(true, OrderSide::sell, 0.5);
    (void)settlements_.add(true, OrderSide::sell, std::numeric_limits<double>::quiet_NaN());
    // Turned away in order: an account not flagged as cash, a short sale, an amount under a
    // dollar, and NaN. Exactly 1.0 is accepted below, so the limit is inclusive.
    EXPECT_TRUE(settlements_.pending().empty());
    (void)settlements_.add(true, OrderSide::sell, 1.0);
    (void)settlements_.add(true, OrderSide::sell, 250.5);
    ASSERT_EQ(settlements_.pending().size(), 2u);
    EXPECT_EQ(settlements_.pending()[0].settles_ms, kMondaySettles);
    EXPECT_EQ(files_.read("cash_settle.json"),
              "[{\"dollars\":1.0,\"settles_ms\":1742212800000},{\"dollars\":250.5,\"settles_ms\":1742212800000}]");
    // No temporary file may remain beside the saved one.
    EXPECT_FALSE(std::ifstream(files_.path("cash_settle.json.tmp")).good());

    // One minute early, both sales still count: 1.0 + 250.5 = 251.5. At the exact settlement time
    // they no longer do.
    files_.clock.set(kMondaySettles - 60'000);
    EXPECT_EQ(settlements_.unsettled_cash(), 251.5);
    files_.clock.set(kMondaySettles);
    EXPECT_EQ(settlements_.unsettled_cash(), 0);
    // The next sale prunes what has settled.
    (void)settlements_.add(true, OrderSide::sell, 10);
    ASSERT_EQ(settlements_.pending().size(), 1u);
    EXPECT_EQ(settlements_.pending()[0].dollars, 10);
}

TEST_F(CashSettlementBookTest, SettledCashIsTheCashLessWhatIsPending) {
    files_.clock.set(kFridaySale);
    (void)settlements_.add(true, OrderSide::sell, 300);
    AccountBalances snapshot;
    snapshot.cash = 1000;
    EXPECT_EQ(settlements_.settled_cash(snapshot, false), 700);
    snapshot.cash = 200;
    // 200 less the pending 300 would be -100, so the result is floored at zero.
    EXPECT_EQ(settlements_.settled_cash(snapshot, false), 0);
    snapshot.cash = 1000;
    snapshot.cash_available_known = true;
    snapshot.cash_available = 400;
    EXPECT_EQ(settlements_.settled_cash(snapshot, false), 700);  // paper ignores the broker's figure
    EXPECT_EQ(settlements_.settled_cash(snapshot, true), 400);
    snapshot.cash_available = -50;
    EXPECT_EQ(settlements_.settled_cash(snapshot, true), 0);
    snapshot.cash = std::numeric_limits<double>::quiet_NaN();
    // NaN cash gives zero rather than passing NaN on to the caller.
    EXPECT_EQ(settlements_.settled_cash(snapshot, false), 0);
}

TEST_F(CashSettlementBookTest, LoadKeepsOnlyWhatIsStillPending) {
    files_.write("cash_settle.json",
          "[{\"dollars\":100.0,\"settles_ms\":1742212800000},{\"dollars\":50,\"settles_ms\":1741000000000},"
          "{\"dollars\":0,\"settles_ms\":1742212800000},{\"settles_ms\":1742212800000},"
          "{\"dollars\":7.5,\"settles_ms\":1742212800000.9}]");
    // Has to come before load. At the fixture's starting time in January, the row settling at
    // 1741000000000 would still lie ahead and be kept as pending.
    files_.clock.set(kFridaySale);
    (void)settlements_.load();
    std::vector<CashSettlement> pending = settlements_.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].dollars, 100);
    EXPECT_EQ(pending[1].dollars, 7.5);
    // The fraction .9 is cut off, not rounded up to the next millisecond.
    EXPECT_EQ(pending[1].settles_ms, kMondaySettles);
}

TEST_F(CashSettlementBookTest, AFileThatCannotBeReadWholeIsNotApplied) {
    // The first three texts begin with a valid 100-dollar row, so a loader that applied rows as it
    // went would leave one pending. A row without dollars is merely skipped in the previous test,
    // but dollars held as a string rejects the whole file.
    const char* damaged[] = {
        "[{\"dollars\":100.0,\"settles_ms\":1742212800000},{\"dollars\":50",
        "[{\"dollars\":100.0,\"settles_ms\":1742212800000},5]",
        "[{\"dollars\":100.0,\"settles_ms\":1742212800000},{\"dollars\":\"50\",\"settles_ms\":1742212800000}]",
        "{\"dollars\":100.0,\"settles_ms\":1742212800000}",
        "[1, 2]",
        "",
    };
    files_.clock.set(kFridaySale);
    for (const char* text : damaged) {
        files_.write("cash_settle.json", text);
        CashSettlementBook loaded(files_.clock);
        (void)loaded.load();
        EXPECT_TRUE(loaded.pending().empty()) << text;
        EXPECT_TRUE(last_log("ENGINE").text.starts_with(
            "Could not restore cash_settle.json — pending settlements not loaded"))
            << text;
        // Lets callers tell an empty list after a failed load from one where nothing is pending.
        EXPECT_FALSE(loaded.settlements_known()) << text;
    }
}

}  // namespace
}  // namespace kestrune
