#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_limit_buy.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::FakeTradier;
using testing::HttpReply;

OrderRequest order_for(OrderSide side, std::int32_t qty, double limit) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = side;
    request.quantity = qty;
    request.limit_price = limit;
    return request;
}

int line_count(const std::string& text) {
    int lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// The fills claimed in paper_booked_fills.jsonl; the lines noting a
// booking's records written are not claims.
int claim_count(const std::string& text) {
    int claims = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) claims += line.find("\"written\"") == std::string::npos ? 1 : 0;
    return claims;
}

class EnginePaperFills : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void start_desk(bool cash_mode) {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday, a business day
        engine = make_engine(engine_options());
        SettingsRecord desk = engine->settings().desk();
        desk.cash_account = cash_mode;
        engine->settings().apply_desk(desk, false);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_FALSE(engine->live_trading());
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_TRUE(engine->is_armed());
    }

    std::string fills_log() const { return DeskFolder::read(folder.data() + "paper_fills.jsonl"); }

    // 100 AAPL bought at 10.00 in the paper book, with a resting paper stop
    // at 9.50 for the whole lot.
    void hold_with_paper_stop(SymbolState& row) {
        row.symbol = "AAPL";
        paper().update_quote("AAPL", 9.99, 10.00, 10.00);
        engine->router().send(row, order_for(OrderSide::buy, 100, 10.00), 0.5, nullptr);
        ASSERT_EQ(row.qty, 100);
        OrderRequest stop = order_for(OrderSide::sell, 100, 0);
        stop.type = "stop";
        stop.stop_price = 9.50;
        const Result<std::string> stop_id = paper().place(stop);
        ASSERT_TRUE(stop_id.ok()) << stop_id.error();
        row.resting_stop_id = stop_id.value();
        row.resting_stop_price = 9.50;
        row.resting_stop_qty = 100;
    }

    // Caches the AAPL quote the next pass reads, as the quote poll would.
    void pass_quote(const std::string& bid, const std::string& ask, const std::string& last) {
        std::string body = R"({"quotes":{"quote":{"symbol":"AAPL","bid":)";
        body += bid;
        body += R"(,"ask":)";
        body += ask;
        body += R"(,"last":)";
        body += last;
        body += R"(,"type":"stock"}}})";
        tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body));
        ASSERT_TRUE(engine->broker_session().quotes({"AAPL"}).ok());
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EnginePaperFills, ARoundTripBooksThePnlOneLedgerRowTheSettlementTwoFillLinesAndTheDayTrade) {
    start_desk(true);
    SymbolState row;
    row.symbol = "AAPL";
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    std::string message;
    engine->router().send(row, order_for(OrderSide::buy, 100, 10.00), 0.5, &message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(row.qty, 100);
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_EQ(row.pending_status, "filled");
    EXPECT_GT(row.stop_price, 0);
    EXPECT_EQ(engine->router().entries_last_7d(), 1);
    EXPECT_EQ(log_count("AAPL", "PAPER filled buy 100 id=P1 @ 10 avg=10"), 1);

    folder.wall.advance(60'000);
    paper().update_quote("AAPL", 11.00, 11.01, 11.00);
    engine->router().send(row, order_for(OrderSide::sell, 100, 11.00), 0, &message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(row.qty, 0);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    EXPECT_EQ(row.session_round_trips, 1);

    const std::vector<PaperLedgerRow> ledger = engine->books().ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_EQ(ledger[0].trades, 1);
    EXPECT_DOUBLE_EQ(ledger[0].pnl, 100);
    const std::vector<CashSettlement> settlements = engine->books().pending_settlements();
    ASSERT_EQ(settlements.size(), 1U);
    EXPECT_DOUBLE_EQ(settlements[0].dollars, 1100);
    EXPECT_EQ(line_count(fills_log()), 2);
    EXPECT_NE(fills_log().find(R"("role":"entry")"), std::string::npos);
    EXPECT_NE(fills_log().find(R"("role":"exit")"), std::string::npos);
    EXPECT_EQ(engine->day_trades_used(), 1);

    // The same fills looked up again, in this run or the next, book nothing.
    row.pending_order_id = "P2";
    engine->books().sync_paper_fill(row, 0);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    engine->stop();
    engine.reset();
    engine = make_engine(engine_options());
    engine->books().sync_paper_fill(row, 0);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    EXPECT_EQ(engine->books().ledger_rows().size(), 1U);
    EXPECT_EQ(engine->books().ledger_rows()[0].trades, 1);
    EXPECT_EQ(line_count(fills_log()), 2);
}

TEST_F(EnginePaperFills, ACashModeOffRoundTripSettlesNothing) {
    start_desk(false);
    SymbolState row;
    row.symbol = "AAPL";
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    engine->router().send(row, order_for(OrderSide::buy, 100, 10.00), 0.5, nullptr);
    paper().update_quote("AAPL", 11.00, 11.01, 11.00);
    engine->router().send(row, order_for(OrderSide::sell, 100, 11.00), 0, nullptr);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    EXPECT_TRUE(engine->books().pending_settlements().empty());
}

TEST_F(EnginePaperFills, ARestingLimitBooksOnceWhenTheQuoteReachesIt) {
    start_desk(false);
    SymbolState row;
    row.symbol = "AAPL";
    row.planned_buy_limit = 9.5;
    row.planned_buy_qty = 100;
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    engine->router().send(row, order_for(OrderSide::buy, 100, 9.50), 0.5, nullptr);
    EXPECT_EQ(row.pending_status, "open");
    EXPECT_EQ(row.pending_order_id, "L1");
    engine->books().sync_paper_fill(row, 0.5);
    EXPECT_EQ(row.qty, 0);

    paper().update_quote("AAPL", 9.49, 9.50, 9.50);
    engine->books().sync_paper_fill(row, 0.5);
    engine->books().sync_paper_fill(row, 0.5);
    EXPECT_EQ(row.qty, 100);
    EXPECT_DOUBLE_EQ(row.avg_price, 9.5);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_EQ(row.planned_buy_limit, 0);
    EXPECT_EQ(row.session_buy_count, 1);
    EXPECT_EQ(line_count(fills_log()), 1);
    EXPECT_EQ(log_count("AAPL", "PAPER filled buy 100 id=L1 @ 9.50 avg=9.50"), 1);
}

TEST_F(EnginePaperFills, ARestingBuyTheQuoteOfAShortPassReachesIsBookedInThatPass) {
    start_desk(false);
    ASSERT_EQ(engine->market().market_text(), "open");
    // A buy under the market, sent from the desk's row, rests in the book.
    ASSERT_TRUE(engine->add_to_monitor("AAPL", "long"));
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    ASSERT_EQ(testing::manual_limit_buy(*engine, "AAPL", 100, 9.50), "");
    ASSERT_EQ(engine->symbol_row("AAPL")->pending_order_id, "L1");
    ASSERT_TRUE(paper().has_resting("L1"));

    // The quote the pass reads reaches the limit; with no bars to score the
    // pass goes no further than its status line.
    ASSERT_NO_FATAL_FAILURE(pass_quote("9.49", "9.50", "9.50"));
    engine->tick_once();
    ASSERT_FALSE(paper().has_resting("L1"));
    const std::optional<SymbolState> booked = engine->symbol_row("AAPL");
    ASSERT_TRUE(booked.has_value());
    EXPECT_EQ(booked->qty, paper().position_qty("AAPL"));
    EXPECT_EQ(booked->qty, 100);
    EXPECT_DOUBLE_EQ(booked->avg_price, 9.5);
    EXPECT_TRUE(booked->pending_order_id.empty());
    EXPECT_FALSE(booked->working);
    EXPECT_EQ(line_count(fills_log()), 1);
    EXPECT_EQ(claim_count(DeskFolder::read(folder.data() + "paper_booked_fills.jsonl")), 1);

    engine->tick_once();
    EXPECT_EQ(line_count(fills_log()), 1);
    EXPECT_EQ(engine->symbol_row("AAPL")->qty, 100);
}

TEST_F(EnginePaperFills, AStopTheQuoteOfAShortPassCrossesFiresAndIsBookedInThatPass) {
    // 100 AAPL held at 10.00 with the book's first order, a stop at 9.50
    // for the whole lot, resting for the row: as a desk that ran before
    // leaves them.
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10.00);
    row.resting_stop_id = "S1";
    row.resting_stop_price = 9.50;
    row.resting_stop_qty = 100;
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {row}).ok());
    start_desk(false);
    ASSERT_EQ(engine->market().market_text(), "open");
    ASSERT_EQ(engine->symbol_row("AAPL")->qty, 100);
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    const Result<std::string> stop_id = rest_sell_stop("AAPL", 100, 9.50);
    ASSERT_TRUE(stop_id.ok()) << stop_id.error();
    ASSERT_EQ(stop_id.value(), row.resting_stop_id);
    const int fills_before = line_count(fills_log());

    // The price goes through the stop while the ticker has too few bars to
    // score.
    ASSERT_NO_FATAL_FAILURE(pass_quote("8.99", "9.01", "9.00"));
    engine->tick_once();
    EXPECT_FALSE(paper().has_resting(row.resting_stop_id));
    EXPECT_EQ(paper().position_qty("AAPL"), 0);
    const std::optional<SymbolState> stopped = engine->symbol_row("AAPL");
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->qty, 0);
    EXPECT_TRUE(stopped->resting_stop_id.empty());
    EXPECT_NEAR(stopped->realized_pnl, -100, 1e-9);
    EXPECT_EQ(line_count(fills_log()), fills_before + 1) << "the stop's fill, once";
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);

    engine->tick_once();
    EXPECT_EQ(line_count(fills_log()), fills_before + 1);
    EXPECT_EQ(engine->books().ledger_rows()[0].trades, 1);
}

TEST_F(EnginePaperFills, ARowStopsWaitingOnAPaperOrderTheBookNoLongerHolds) {
    start_desk(false);
    SymbolState row;
    row.symbol = "AAPL";
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    engine->router().send(row, order_for(OrderSide::buy, 100, 9.50), 0.5, nullptr);
    ASSERT_EQ(row.pending_order_id, "L1");
    engine->books().sync_paper_fill(row, 0.5);
    EXPECT_TRUE(row.working) << "a resting limit is waited on";
    ASSERT_TRUE(paper().cancel("L1").ok());
    engine->books().sync_paper_fill(row, 0.5);
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_FALSE(row.entry_lock);
    EXPECT_EQ(row.qty, 0);
    EXPECT_EQ(log_count("AAPL", "Paper order L1 is no longer in the paper book"), 1);
    EXPECT_EQ(line_count(fills_log()), 0);
}

TEST_F(EnginePaperFills, AStopTheMarkFiresIsBookedThroughTheSamePath) {
    start_desk(false);
    SymbolState row;
    ASSERT_NO_FATAL_FAILURE(hold_with_paper_stop(row));

    engine->books().mark_paper_book(row, 9.40);
    EXPECT_EQ(row.qty, 0);
    EXPECT_NEAR(row.realized_pnl, -60, 1e-9);
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_GT(row.reentry_blocked_until_ms, 0);
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);
    EXPECT_NEAR(engine->books().ledger_rows()[0].pnl, -60, 1e-9);
    EXPECT_EQ(line_count(fills_log()), 2);

    // The pass's sweep finds nothing more to book.
    engine->books().sync_paper_fill(row, 0);
    EXPECT_EQ(line_count(fills_log()), 2);
}

TEST_F(EnginePaperFills, AStopFiredByAnotherMarkIsBookedByTheNextSync) {
    start_desk(false);
    SymbolState row;
    row.symbol = "AAPL";
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    engine->router().send(row, order_for(OrderSide::buy, 100, 10.00), 0.5, nullptr);
    OrderRequest stop = order_for(OrderSide::sell, 100, 0);
    stop.type = "stop";
    stop.stop_price = 9.50;
    row.resting_stop_id = paper().place(stop).value();
    static_cast<void>(paper().mark("AAPL", 9.45));
    engine->books().sync_paper_fill(row, 0);
    EXPECT_EQ(row.qty, 0);
    EXPECT_NEAR(row.realized_pnl, -55, 1e-9);
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_EQ(engine->books().ledger_rows().size(), 1U);
}

TEST_F(EnginePaperFills, ADeskLockRefusingOrThrowingSendsNothingToTheBroker) {
    start_desk(false);
    ASSERT_TRUE(engine->set_live(true, false));
    EXPECT_TRUE(engine->arm_orders().ok());
    const std::string orders_path = std::string("/accounts/") + FakeTradier::kAccount + "/orders";
    const auto posts = [&] {
        int count = 0;
        for (const auto& request : tradier.requests_to(orders_path)) count += request.method == "POST" ? 1 : 0;
        return count;
    };
    struct Case {
        const char* name;
        OrderRouter::DeskLockGate gate;
        const char* message;
    };
    const Case cases[] = {
        {"refusing", [] { return std::string("desk handed to the online host"); },
         "Desk lock: desk handed to the online host"},
        {"throwing", []() -> std::string { throw std::runtime_error("lease unreadable"); },
         "Desk lock: desk lock check failed"},
    };
    for (const Case& c : cases) {
        engine->router().set_desk_lock(c.gate);
        SymbolState row;
        row.symbol = "AAPL";
        std::string message;
        engine->router().send(row, order_for(OrderSide::buy, 10, 10.00), 0.5, &message);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_FALSE(row.working) << c.name;
        EXPECT_TRUE(row.pending_client_id.empty()) << c.name;
        EXPECT_EQ(posts(), 0) << c.name;
    }
}

}  // namespace
}  // namespace kestrune
