#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_order_step.h"
#include "desk/pass_bars.h"
#include "desk/seeded_desk_folder.h"
#include "desk/seeded_session_anchor.h"
#include "desk/tradier_quote_reply.h"
#include "orders/manual_order_records.h"

namespace kestrune {
namespace {

constexpr const char* kTicker = "KSTR";
constexpr std::int32_t kHeld = 100;

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// A paper desk on Monday morning that held a day_long lot of KSTR when it
// last ran: 100 shares bought at 100.00 an hour ago, the stop at 98.00 alone
// protecting them. The fake Tradier serves the clock and the quotes, no
// bars, so each pass guards the lot on the quote.
class HeldPaperLot : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        folder.wall.set(testing::kPassMondayMorningMs);
        tradier.reply("GET", "/markets/clock", testing::clock_reply("open"));
        SymbolState held;
        held.symbol = kTicker;
        held.set_position(kHeld, 100.00);
        held.stop_price = 98.00;
        held.initial_risk = 2.00;
        held.peak_price = 100.00;
        held.day_entry = true;
        held.scaled_out = true;
        held.entry_book = "day_long";
        held.entry_ts_ms = folder.wall.now_ms() - 3'600'000;
        ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {held}).ok());
        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_EQ(engine->market().market_text(), "open");
        testing::seed_session_anchor(*engine, "2025-06-16", SimBroker::kDefaultStartCash);
        ASSERT_EQ(engine->symbol_row(kTicker)->qty, kHeld);
    }

    // The quote the next pass and the next manual order read, stamped now.
    void quote(double bid, double ask, double last) {
        tradier.reply("GET", "/markets/quotes",
                      testing::tradier_quote_reply(kTicker, bid, ask, last, folder.wall.now_ms()));
        ASSERT_TRUE(engine->broker_session().quotes({kTicker}).ok());
    }

    // One due pass of KSTR at the quote; the clocks then move past the
    // row's pass interval.
    SymbolState pass(double bid, double ask, double last) {
        quote(bid, ask, last);
        engine->passes().run(kTicker);
        SymbolState row = *engine->symbol_row(kTicker);
        folder.steady.advance(46'000);
        folder.wall.advance(46'000);
        return row;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(HeldPaperLot, APaperPositionIsStoppedOutByItsExitsAndBookedOnce) {
    EXPECT_TRUE(engine->arm_orders().ok());

    // Above the stop: held, nothing sent.
    const SymbolState hold = pass(98.50, 98.55, 98.52);
    EXPECT_EQ(hold.qty, kHeld) << ::testing::PrintToString(hold.reasons);
    EXPECT_TRUE(paper().fills().empty());

    // Through the stop: one exit at the bid, the row flat, one ledger row.
    const SymbolState out = pass(97.00, 97.05, 97.02);
    EXPECT_EQ(out.qty, 0) << ::testing::PrintToString(out.reasons);
    EXPECT_TRUE(has_line(out.reasons, "EXIT ")) << ::testing::PrintToString(out.reasons);
    const std::vector<PaperFill> fills = paper().fills();
    ASSERT_EQ(fills.size(), 1U);
    EXPECT_EQ(fills[0].side, OrderSide::sell);
    EXPECT_EQ(fills[0].qty, kHeld);
    EXPECT_DOUBLE_EQ(fills[0].price, 97.00);
    const std::vector<PaperLedgerRow> ledger = engine->books().ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_LT(ledger[0].pnl, 0);

    // Flat: a further pass books and sends nothing more.
    pass(97.00, 97.05, 97.02);
    EXPECT_EQ(paper().fills().size(), 1U);
    EXPECT_EQ(engine->books().ledger_rows().size(), 1U);
}

TEST_F(HeldPaperLot, ARestartedPaperAccountStartsFlatAndBooksItsNewFills) {
    EXPECT_TRUE(engine->arm_orders().ok());
    const SymbolState out = pass(90.00, 90.05, 90.02);
    ASSERT_EQ(out.qty, 0) << ::testing::PrintToString(out.reasons);
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);

    ASSERT_TRUE(engine->restart_paper().ok());
    EXPECT_EQ(engine->symbol_row(kTicker)->qty, 0);
    EXPECT_FALSE(engine->symbol_row(kTicker)->has_pending_order());
    EXPECT_TRUE(engine->books().ledger_rows().empty());
    EXPECT_TRUE(paper().fills().empty());
    EXPECT_EQ(engine->day_trades_used(), 0);

    // The fresh book numbers its fills from the start again; they are new
    // fills and are booked.
    quote(99.95, 100.02, 100.00);
    const std::string bought = testing::run_manual_order(*engine, kTicker, ManualOrderKind::limit_buy, 10, 100.02);
    const SymbolState after = *engine->symbol_row(kTicker);
    EXPECT_EQ(after.qty, 10) << bought << ::testing::PrintToString(after.reasons);
    ASSERT_EQ(paper().fills().size(), 1U);
    EXPECT_EQ(paper().fills()[0].side, OrderSide::buy);
}

}  // namespace
}  // namespace kestrune
