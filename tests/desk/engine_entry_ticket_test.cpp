#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_pass_probe.h"
#include "desk/firing_lead.h"
#include "desk/seeded_session_anchor.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

using testing::HttpReply;

// 2025-06-16 (a Monday) 10:30 Eastern.
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

HttpReply open_clock() {
    return HttpReply::text(200, R"({"clock":{"date":"2025-06-16","description":"","state":"open",)"
                                R"("timestamp":1750084200,"next_change":"16:00","next_state":"postmarket"}})");
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// A paper desk on Monday morning with the day_long book on and a firing
// day_long lead at hand.
class EntryTicket : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    EntryTicket() {
        folder.wall.set(kMondayMorningMs);
        tradier.reply("GET", "/markets/clock", open_clock());
        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
        SymbolState row;
        row.symbol = "KSTR";
        EnginePassProbe::put_row(*engine, row);
        EnginePassProbe::set_regime(*engine, "BULL_QUIET");
        EnginePassProbe::set_market_text(*engine, "open");
        testing::seed_session_anchor(*engine, "2025-06-16", SimBroker::kDefaultStartCash);
    }

    // The flat branch of one pass at `price` with the quote given, written
    // back to the table.
    SymbolPassWork pass(double bid, double ask, double last, double atr = 1) {
        BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
        lead.trigger_snapshot.atr = atr;
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        work.atr = atr > 0 ? atr : work.atr;
        paper().update_quote("KSTR", bid, ask, last);
        EnginePassProbe::flat_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    }

    // The held branch of one pass on the table's row.
    SymbolPassWork held(double bid, double ask, double last) {
        const BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.holding = work.row.holding && work.row.qty > 0;
        work.market_open = work.market_text == "open";
        work.position_settings = engine->settings().book(BookKind::day_long);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        paper().update_quote("KSTR", bid, ask, last);
        EnginePassProbe::held_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EntryTicket, AnUnarmedDeskPlansTheEntryAndSendsNothing) {
    const SymbolPassWork work = pass(100.00, 100.10, 100.05);
    EXPECT_FALSE(work.entry_sent);
    EXPECT_GT(work.row.planned_buy_qty, 0);
    EXPECT_GT(work.row.planned_buy_limit, 0);
    EXPECT_TRUE(has_line(work.row.reasons, "Setup ready \u2014 Start trading to rest the day-limit"));
    EXPECT_EQ(work.trace.first_code, "desk_not_armed");
    EXPECT_FALSE(work.row.has_pending_order());
    EXPECT_TRUE(paper().fills().empty());
}

TEST_F(EntryTicket, AnArmedPaperTicketGoesOutOnceAtTheLimitCappedByThePlanAndFills) {
    engine->arm_orders();
    // The ask under the plan: the ticket takes the ask and the paper book
    // fills it at once.
    const SymbolPassWork work = pass(99.95, 100.02, 100.05);
    ASSERT_TRUE(work.entry_sent) << ::testing::PrintToString(work.row.reasons);
    const std::vector<PaperFill> fills = paper().fills();
    ASSERT_EQ(fills.size(), 1U);
    EXPECT_DOUBLE_EQ(fills[0].price, 100.02);
    EXPECT_EQ(fills[0].qty, work.sized_shares);
    EXPECT_EQ(work.row.qty, work.sized_shares);
    EXPECT_GT(work.row.stop_price, 0);
    EXPECT_LT(work.row.stop_price, 100.02);
    EXPECT_GT(work.row.initial_risk, 0);
    EXPECT_EQ(work.row.entry_book, "day_long");
    EXPECT_TRUE(work.row.day_entry);

    // Held now: the next flat-branch call sends nothing more.
    const SymbolPassWork again = pass(99.95, 100.02, 100.05);
    EXPECT_FALSE(again.entry_sent);
    EXPECT_EQ(paper().fills().size(), 1U);
}

TEST_F(EntryTicket, APaperPositionIsStoppedOutByTheExitBranchAndBookedOnce) {
    engine->arm_orders();
    const SymbolPassWork entry = pass(99.95, 100.02, 100.05);
    ASSERT_GT(entry.row.qty, 0);
    const double stop = entry.row.stop_price;
    ASSERT_GT(stop, 0);

    // Above the stop: held, nothing sent.
    SymbolPassWork hold = held(stop + 0.50, stop + 0.55, stop + 0.52);
    EXPECT_EQ(hold.row.qty, entry.row.qty);
    EXPECT_EQ(paper().fills().size(), 1U);

    // Through the stop: one exit at the bid, the row flat, one ledger row.
    const SymbolPassWork out = held(stop - 1.00, stop - 0.95, stop - 0.98);
    EXPECT_EQ(out.row.qty, 0) << ::testing::PrintToString(out.row.reasons);
    EXPECT_TRUE(has_line(out.row.reasons, "EXIT ")) << ::testing::PrintToString(out.row.reasons);
    const std::vector<PaperFill> fills = paper().fills();
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_EQ(fills[1].side, OrderSide::sell);
    EXPECT_EQ(fills[1].qty, entry.row.qty);
    EXPECT_DOUBLE_EQ(fills[1].price, stop - 1.00);
    const std::vector<PaperLedgerRow> ledger = engine->books().ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_LT(ledger[0].pnl, 0);
}

TEST_F(EntryTicket, AnExitWaitsWhileTheMarketIsClosedOrTheDeskIsNotArmed) {
    engine->arm_orders();
    const SymbolPassWork entry = pass(99.95, 100.02, 100.05);
    ASSERT_GT(entry.row.qty, 0);
    const double stop = entry.row.stop_price;

    EnginePassProbe::set_market_text(*engine, "closed");
    const SymbolPassWork closed = held(stop - 1.00, stop - 0.95, stop - 0.98);
    EXPECT_EQ(closed.row.qty, entry.row.qty);
    EXPECT_EQ(closed.pass_code, "exit_market_closed");
    EXPECT_TRUE(has_line(closed.row.reasons, "Paper exit held \u2014 market closed"));

    EnginePassProbe::set_market_text(*engine, "open");
    engine->pause_orders();
    const SymbolPassWork unarmed = held(stop - 1.00, stop - 0.95, stop - 0.98);
    EXPECT_EQ(unarmed.row.qty, entry.row.qty);
    EXPECT_TRUE(has_line(unarmed.row.reasons, "Setup ready \u2014 Start trading to send this exit"));
    EXPECT_EQ(paper().fills().size(), 1U);
}

TEST_F(EntryTicket, ARestartedPaperAccountStartsFlatAndBooksItsNewFills) {
    engine->arm_orders();
    const SymbolPassWork first = pass(99.95, 100.02, 100.05);
    ASSERT_GT(first.row.qty, 0);
    const SymbolPassWork out = held(90.00, 90.05, 90.02);
    ASSERT_EQ(out.row.qty, 0);
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);

    ASSERT_TRUE(engine->restart_paper().ok());
    EXPECT_EQ(engine->symbol_row("KSTR")->qty, 0);
    EXPECT_FALSE(engine->symbol_row("KSTR")->has_pending_order());
    EXPECT_TRUE(engine->books().ledger_rows().empty());
    EXPECT_TRUE(paper().fills().empty());
    EXPECT_EQ(engine->day_trades_used(), 0);

    // The fresh book numbers its fills from the start again; they are new
    // fills and are booked.
    SymbolState fresh = *engine->symbol_row("KSTR");
    fresh.reentry_blocked_until_ms = 0;
    fresh.reentry_closed_for_day = false;
    fresh.session_round_trips = 0;
    fresh.entry_lock = false;
    EnginePassProbe::put_row(*engine, fresh);
    const SymbolPassWork after = pass(99.95, 100.02, 100.05);
    EXPECT_GT(after.row.qty, 0) << after.trace.first_code << ::testing::PrintToString(after.row.reasons);
    EXPECT_EQ(paper().fills().size(), 1U);
}

TEST_F(EntryTicket, ARestingEntryLeftBehindIsPulledAndThePlanDropped) {
    engine->arm_orders();
    const SymbolPassWork sent = pass(100.00, 100.10, 100.05);
    ASSERT_TRUE(sent.entry_sent);
    ASSERT_TRUE(sent.row.has_pending_order());
    EXPECT_DOUBLE_EQ(sent.row.pending_limit_price, 100.05);  // the plan, under the ask

    // The tape runs three ATR away from the resting limit.
    const SymbolPassWork pulled = pass(103.00, 103.10, 103.05);
    EXPECT_EQ(pulled.pass_code, "entry_limit_left_behind");
    EXPECT_TRUE(has_line(pulled.row.reasons, "Resting entry left behind (limit 100.05 vs 103.10"));
    EXPECT_TRUE(paper().fills().empty());
}

TEST_F(EntryTicket, AnEntryWhoseSendHasNoKnownOutcomeIsNeverPulled) {
    engine->arm_orders();
    SymbolState row = *engine->symbol_row("KSTR");
    row.working = true;
    row.pending_side = OrderSide::buy;
    row.pending_qty = 10;
    row.pending_limit_price = 100.05;
    row.pending_status = "unknown";
    row.pending_client_id = "kv-entry-1";
    row.planned_buy_limit = 100.05;
    row.planned_buy_qty = 10;
    EnginePassProbe::put_row(*engine, row);

    // Three ATR away: left behind, but the order may stand at the broker.
    const SymbolPassWork work = pass(103.00, 103.10, 103.05);
    EXPECT_TRUE(work.pass_code.empty());
    EXPECT_TRUE(work.row.working);
    EXPECT_EQ(work.row.pending_client_id, "kv-entry-1");
    EXPECT_EQ(work.row.pending_status, "unknown");
    EXPECT_DOUBLE_EQ(work.row.planned_buy_limit, 100.05);
}

TEST_F(EntryTicket, NoTicketGoesOutAtALimitThatIsNoPriceOrOverTheBuyingPower) {
    engine->arm_orders();
    struct Case {
        const char* name;
        double bid, ask, last, atr;
    };
    const Case cases[] = {
        {"NaN quote", kNaN, kNaN, 100.05, 1},
        {"zero quote", 0, 0, 100.05, 1},
        {"crossed quote", 100.20, 99.90, 100.05, 1},
        {"zero ATR", 99.95, 100.02, 100.05, 0},
        {"NaN last", 99.95, 100.02, kNaN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolState flat;
        flat.symbol = "KSTR";
        EnginePassProbe::put_row(*engine, flat);
        const std::size_t fills_before = paper().fills().size();
        const SymbolPassWork work = pass(c.bid, c.ask, c.last, c.atr);
        const SymbolState& row = work.row;
        if (row.has_pending_order()) {
            EXPECT_TRUE(std::isfinite(row.pending_limit_price) && row.pending_limit_price > 0);
            EXPECT_LE(row.pending_limit_price, row.planned_buy_limit);
        }
        const std::vector<PaperFill> fills = paper().fills();
        for (std::size_t i = fills_before; i < fills.size(); ++i) {
            EXPECT_TRUE(std::isfinite(fills[i].price) && fills[i].price > 0);
            EXPECT_LE(fills[i].qty, work.sized_shares);
            EXPECT_LE(fills[i].qty * fills[i].price, SimBroker::kDefaultStartCash);
        }
        // Leave the next case a flat desk, through the paper book of the
        // test's own folder.
        const ScopedDataFolder in_folder(engine->folder());
        if (row.has_pending_order() && !row.pending_order_id.empty()) {
            ASSERT_TRUE(paper().cancel(row.pending_order_id).ok());
        }
        for (const PaperPosition& position : paper().positions()) {
            OrderRequest close;
            close.symbol = position.symbol;
            close.side = OrderSide::sell;
            close.quantity = position.qty;
            close.type = "market";
            paper().update_quote("KSTR", 99, 99.1, 99);
            ASSERT_TRUE(paper().place(close).ok());
        }
    }
}

// Every ticket the day_long book sends counts toward its daily cap, on any
// ticker: with a cap of N the N+1st firing name of the day is refused by the
// cap gate, and the next Eastern day starts the count again.
TEST_F(EntryTicket, EveryTicketCountsTowardTheBooksDailyEntryCap) {
    engine->arm_orders();
    const auto fire = [&](const std::string& ticker) {
        SymbolState row;
        row.symbol = ticker;
        EnginePassProbe::put_row(*engine, row);
        BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, ticker, lead, 20.05);
        work.quote.bid = 19.95;
        work.quote.ask = 20.02;
        paper().update_quote(ticker, 19.95, 20.02, 20.05);
        EnginePassProbe::flat_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    };
    // Room for every entry of the test: cheap lots, a wide sector cap and
    // portfolio risk ceiling, so only the entry cap refuses a ticket.
    SettingsRecord desk = engine->settings().desk();
    desk.max_sector_positions = 6;
    desk.max_portfolio_risk_pct = 20;
    desk.max_position_pct = 5;
    desk.max_dollar_risk_pct = 0.25;
    engine->settings().apply_desk(desk, false);
    for (const int cap : {1, 3}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        SettingsRecord day = engine->settings().book(BookKind::day_long);
        day.max_entries_per_day = cap;
        engine->settings().apply_book(BookKind::day_long, day, false);
        std::vector<std::string> tickers;
        for (int n = 0; n <= cap; ++n) tickers.push_back("K" + std::to_string(cap) + static_cast<char>('A' + n));
        for (int n = 0; n < cap; ++n) {
            const SymbolPassWork sent = fire(tickers[n]);
            EXPECT_TRUE(sent.entry_sent) << tickers[n] << " " << sent.trace.first_code;
        }
        const SymbolPassWork refused = fire(tickers[cap]);
        EXPECT_FALSE(refused.entry_sent);
        EXPECT_EQ(refused.trace.first_code, "max_entries_per_day");
        EXPECT_TRUE(has_line(refused.row.reasons,
                             "Daily entry cap \u2014 this book has opened its limit for the session"));

        // The next Eastern day counts afresh.
        folder.wall.advance(86'400'000);
        const SymbolPassWork next_day = fire(tickers[cap]);
        EXPECT_TRUE(next_day.entry_sent) << next_day.trace.first_code;
        folder.wall.advance(86'400'000);
    }
}

}  // namespace
}  // namespace kestrune
