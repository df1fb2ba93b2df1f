/*
 * Checks the books that turn paper fills into rows, a profit ledger, cash settlements, day trades
 * and trade records. The tests drive a simulated broker by hand: a quote is set, a limit order is
 * placed against it, and FillBooks is then asked to book what filled, through a sync, a quote or
 * one fill at a time. A fake host supplies the account mode, the table of rows and the desk's
 * lock, and fake records keep the writes as short strings, so both their content and their order
 * can be compared. Further tests cover damaged files on disk and a restart of the paper account.
 */
#include "desk/fill_books.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_fill_host.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeDeskRecords;
using testing::FakeFillHost;
using testing::TempDir;

constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern

OrderRequest limit_order(const std::string& symbol, OrderSide side, std::int32_t qty, double limit) {
    OrderRequest request;
    request.symbol = symbol;
    request.side = side;
    request.quantity = qty;
    request.limit_price = limit;
    return request;
}

Quote quote_of(const std::string& symbol, double bid, double ask, double last) {
    Quote quote;
    quote.symbol = symbol;
    quote.bid = bid;
    quote.ask = ask;
    quote.last = last;
    return quote;
}

// GoogleTest builds a new fixture for each test, so no fill, ledger row or file carries over from
// one test to the next.
class FillBooksTest : public ::testing::Test {
protected:
    std::string folder() const { return dir.str() + "/"; }

    // Places the order in the paper book and books its fill into the row,
    // as the paper sync does after a send.
    void fill_through_sync(SymbolState& row, const OrderRequest& request) {
        const Result<std::string> id = paper.place(request);
        // A failed ASSERT in a helper leaves only the helper, and the calling test runs on. That
        // is why the round trip checks the row's quantity again after its buy.
        ASSERT_TRUE(id.ok()) << id.error();
        // The sync is passed the row but no order id, so the row has to carry the order's id and
        // side before the call.
        row.pending_order_id = id.value();
        row.pending_side = request.side;
        books.sync_paper_fill(row, 0.5);
    }

    // 100 AAPL bought at 10.00 and booked.
    void buy_hundred_aapl(SymbolState& row) {
        row.symbol = "AAPL";
        // The quote comes before the order: with the ask at 10.00, a buy limited to 10.00 can fill
        // as soon as it is placed.
        paper.update_quote("AAPL", 9.99, 10.00, 10.00);
        fill_through_sync(row, limit_order("AAPL", OrderSide::buy, 100, 10.00));
    }

    // Members are built in this order and destroyed in reverse. The folder must exist before the
    // data folder points at it, the clock before the paper broker takes it, and all of them before
    // the books, which are built from them.
    TempDir dir;
    ScopedDataFolder data_folder{dir.str()};
    FakeClock wall{kTuesdayMorningMs};
    FakeFillHost host;
    FakeDeskRecords records;
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    FillBooks books{host, records, paper, wall, folder()};
};

TEST_F(FillBooksTest, APaperRoundTripBooksTheLedgerTheSettlementTheDayTradeAndTwoTradeRecordsOnce) {
    host.set_cash_account(true);
    SymbolState row;
    buy_hundred_aapl(row);
    ASSERT_EQ(row.qty, 100);
    EXPECT_EQ(host.entry_times(), 1);

    // One minute later is still the same Tuesday morning, so the sale closes a lot opened that day
    // and counts as a day trade.
    wall.advance(60'000);
    paper.update_quote("AAPL", 11.00, 11.01, 11.00);
    fill_through_sync(row, limit_order("AAPL", OrderSide::sell, 100, 11.00));
    EXPECT_EQ(row.qty, 0);
    // 100 shares bought at 10.00 and sold at 11.00 gain 100 x 1.00 = 100.
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);

    // Synced again: every fill is booked already.
    books.sync_paper_fill(row, 0.5);

    // Everything from here on is read after the repeated sync, so a fill booked twice would show
    // up as a second trade, settlement or record.
    const std::vector<PaperLedgerRow> ledger = books.ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_EQ(ledger[0].trades, 1);
    EXPECT_DOUBLE_EQ(ledger[0].pnl, 100);
    const std::vector<CashSettlement> pending = books.pending_settlements();
    ASSERT_EQ(pending.size(), 1U);
    // The whole proceeds wait to settle, 100 x 11.00 = 1100, not just the gain of 100.
    EXPECT_DOUBLE_EQ(pending[0].dollars, 1100);
    ASSERT_TRUE(books.unsettled_cash().has_value());
    EXPECT_DOUBLE_EQ(*books.unsettled_cash(), 1100);
    EXPECT_EQ(books.day_trades_used(false), 1);
    EXPECT_EQ(books.day_trades_used(true), 0);
    EXPECT_EQ(records.written(), (std::vector<std::string>{"trade AAPL entry", "trade AAPL exit"}));
    // One refresh for the buy and one for the sale; the repeated sync adds none.
    EXPECT_EQ(host.balance_refreshes(), 2);
    for (const PaperFill& fill : paper.fills_of("AAPL")) EXPECT_TRUE(books.booked(fill));
    EXPECT_TRUE(books.unwritten_bookings().empty());
}

TEST_F(FillBooksTest, ALiveRouteBooksNoPaperFill) {
    host.set_live(true);
    SymbolState row;
    buy_hundred_aapl(row);
    // The paper broker still accepts the order, as the helper asserts. It is the booking that a
    // live route holds back, so the row stays at zero.
    EXPECT_EQ(row.qty, 0);
    EXPECT_TRUE(books.ledger_rows().empty());
    EXPECT_TRUE(records.written().empty());
}

TEST_F(FillBooksTest, WritesQueuedUnderTheDeskLockWaitForItsOwnerAndLeaveInOrder) {
    SymbolState row;
    row.symbol = "MSFT";
    row.qty = 7;
    TradeEvent trade;
    trade.symbol = "MSFT";
    trade.event = "exit";
    {
        // The hold lasts to the end of this block, so the first flush runs while this thread owns
        // the desk's lock and must leave all three writes queued.
        const FakeFillHost::DeskHold hold(host);
        books.queue(RowSaveWrite{row});
        books.queue(EquityPeakWrite{25'500});
        books.queue(TradeRecordWrite{trade});
        books.flush();
        EXPECT_TRUE(records.written().empty()) << "the holder of the desk's lock writes nothing";
    }
    books.flush();
    EXPECT_EQ(records.written(), (std::vector<std::string>{"row MSFT 7", "peak 25500", "trade MSFT exit"}));
    books.flush();
    EXPECT_EQ(records.written().size(), 3U) << "each write is made once";
}

TEST_F(FillBooksTest, AQuoteBooksWhatItFillsIntoTheTablesRowAndSavesTheRowLast) {
    host.rows()["AAPL"].symbol = "AAPL";
    paper.update_quote("AAPL", 10.10, 10.20, 10.15);
    // The limit of 10.00 is below the ask of 10.20, so the order rests until the later quote
    // brings the ask down to 9.95.
    const Result<std::string> resting = paper.place(limit_order("AAPL", OrderSide::buy, 50, 10.00));
    ASSERT_TRUE(resting.ok()) << resting.error();
    host.rows()["AAPL"].pending_order_id = resting.value();
    host.rows()["AAPL"].pending_side = OrderSide::buy;
    // MSFT has no row in the table: its fill waits for a row to book into.
    paper.update_quote("MSFT", 20.10, 20.20, 20.15);
    ASSERT_TRUE(paper.place(limit_order("MSFT", OrderSide::buy, 10, 20.00)).ok());

    // The ask falls to 19.95, under the 20.00 limit, but with no MSFT row in the table nothing may
    // be recorded or marked as booked.
    books.apply_paper_quote("MSFT", quote_of("MSFT", 19.90, 19.95, 19.92), 19.92);
    EXPECT_TRUE(records.written().empty());
    for (const PaperFill& fill : paper.fills_of("MSFT")) EXPECT_FALSE(books.booked(fill));

    books.apply_paper_quote("AAPL", quote_of("AAPL", 9.90, 9.95, 9.92), 9.92);
    EXPECT_EQ(host.rows()["AAPL"].qty, 50);
    // The row is saved after the trade record, and already with the 50 shares in it.
    EXPECT_EQ(records.written(), (std::vector<std::string>{"trade AAPL entry", "row AAPL 50"}));
}

TEST_F(FillBooksTest, DamagedBookFilesLoadAsEmptyBooksWithoutACrash) {
    struct Case {
        const char* file;
        std::string text;
    };
    // 3 x 1,048,576 opening brackets that are never closed: a very deep nesting in one unfinished
    // line.
    const std::string huge(3U << 20, '[');
    const Case cases[] = {
        {"paper_ledger.json", "[{\"tape\":\"swing\",\"trades\":\"two\"}]"},
        {"paper_ledger.json", "[{\"tape\":\"swing\",\"trades\":1,\"pnl\":NaN}"},
        {"cash_settle.json", "[{\"dollars\":900.0,\"settles_ms\":1742212800000},{\"dollars\":5"},
        {"cash_settle.json", "null"},
        {"day_trades.jsonl", "{\"symbol\":\"MSFT\",\"side\":7,\"ts_ms\":\"soon\"}\n{\"sym"},
        {"paper_booked_fills.jsonl", "{\"symbol\":\"AAPL\",\"id\":null}\n\x01\x02garbage"},
        {"paper_booked_fills.jsonl", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir case_dir;
        const ScopedDataFolder case_folder(case_dir.str());
        // The temporary stream closes at the end of this statement, so the damaged text is on disk
        // before the books read it.
        std::ofstream(case_dir.str() + "/" + c.file, std::ios::binary) << c.text;
        SimBroker case_paper(SimBroker::kDefaultStartCash, wall);
        FillBooks case_books(host, records, case_paper, wall, case_dir.str() + "/");
        case_books.restore_booked_fills();
        case_books.load();
        EXPECT_TRUE(case_books.ledger_rows().empty());
        // One of the settlement files holds a complete entry of 900 dollars ahead of a cut-off
        // one. That entry is not salvaged either: the list must be empty.
        EXPECT_TRUE(case_books.pending_settlements().empty());
        EXPECT_TRUE(case_books.day_trades(false).empty());
        EXPECT_TRUE(case_books.day_trades(true).empty());
        EXPECT_TRUE(case_books.unwritten_bookings().empty());
    }
    // The books of every case share the fixture's records, so one check after the loop shows that
    // no load wrote anything.
    EXPECT_TRUE(records.written().empty());
}

TEST_F(FillBooksTest, APaperRestartEmptiesTheLedgerThePaperDayTradesAndTheBookedFills) {
    SymbolState row;
    buy_hundred_aapl(row);
    paper.update_quote("AAPL", 11.00, 11.01, 11.00);
    fill_through_sync(row, limit_order("AAPL", OrderSide::sell, 100, 11.00));
    ASSERT_EQ(books.ledger_rows().size(), 1U);
    // The fills are kept from before the restart, so that the books can be asked about those same
    // fills afterwards.
    const std::vector<PaperFill> old_fills = paper.fills_of("AAPL");
    ASSERT_FALSE(old_fills.empty());

    books.restart_paper();
    EXPECT_TRUE(books.ledger_rows().empty());
    EXPECT_TRUE(books.day_trades(false).empty());
    for (const PaperFill& fill : old_fills) EXPECT_FALSE(books.booked(fill));
}

TEST_F(FillBooksTest, TheUnbookedTickersAreThoseWithAFillNotBookedYet) {
    EXPECT_TRUE(books.unbooked_tickers().empty()) << "an empty book";
    SymbolState aapl;
    buy_hundred_aapl(aapl);
    paper.update_quote("MSFT", 19.99, 20.00, 20.00);
    ASSERT_TRUE(paper.place(limit_order("MSFT", OrderSide::buy, 10, 20.00)).ok());
    ASSERT_TRUE(paper.place(limit_order("MSFT", OrderSide::buy, 5, 20.00)).ok());
    paper.update_quote("TSLA", 199.99, 200.00, 200.00);
    // A limit of 190.00 under an ask of 200.00 leaves an order without a fill, and such an order
    // must not make its ticker count as unbooked.
    ASSERT_TRUE(paper.place(limit_order("TSLA", OrderSide::buy, 1, 190.00)).ok()) << "rests unfilled";
    EXPECT_EQ(books.unbooked_tickers(), (std::set<std::string>{"MSFT"}));

    SymbolState msft;
    msft.symbol = "MSFT";
    const std::vector<PaperFill> fills = paper.fills_of("MSFT");
    ASSERT_EQ(fills.size(), 2U);
    // Booking goes fill by fill, so MSFT stays in the set after the first of its two fills and
    // leaves it only with the second.
    ASSERT_TRUE(books.book_paper_fill_once(msft, fills[0], 0, false));
    EXPECT_EQ(books.unbooked_tickers(), (std::set<std::string>{"MSFT"})) << "one of its two fills waits";
    ASSERT_TRUE(books.book_paper_fill_once(msft, fills[1], 0, false));
    EXPECT_TRUE(books.unbooked_tickers().empty());
}

}  // namespace
}  // namespace kestrune
