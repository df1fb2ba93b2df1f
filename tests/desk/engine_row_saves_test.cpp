#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_limit_buy.h"
#include "desk/manual_order_step.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/storage/data_folder.h"

// Each kind of change a paper desk makes to a row (the quote's mark, an
// order field, a fill's booking, the sync's booking) reaches the state store
// and is found again by the desk started next on the same folder.

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::HttpReply;

class EngineRowSaves : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday, a business day
        DeskFolder::write_json(folder.data() + "settings.json", {{"watchlist", {"AAPL"}}});
        // The test's own calls on the paper book write the desk's files.
        in_folder.emplace(folder.data());
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void start() {
        engine = make_engine(engine_options());
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_FALSE(engine->live_trading());
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_EQ(engine->market().market_text(), "open");
    }

    // The desk stops and a new one starts on the same folder; the AAPL row
    // it restored.
    SymbolState restarted() {
        engine.reset();
        start();
        const std::optional<SymbolState> row = engine->symbol_row("AAPL");
        EXPECT_TRUE(row.has_value());
        return row.value_or(SymbolState{});
    }


    // Caches the AAPL quote the next pass reads, as the quote poll would.
    void pass_quote(double bid, double ask, double last) {
        const nlohmann::json body = {
            {"quotes", {{"quote", {{"symbol", "AAPL"}, {"bid", bid}, {"ask", ask}, {"last", last}, {"type", "stock"}}}}}};
        tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body.dump()));
        ASSERT_TRUE(engine->broker_session().quotes({"AAPL"}).ok());
    }

    // The trader's paper limit buy of AAPL, queued and carried out by the
    // desk; the row as the desk holds it then.
    SymbolState buy(std::int32_t qty, double limit) {
        EXPECT_EQ(testing::manual_limit_buy(*engine, "AAPL", qty, limit), "");
        return engine->symbol_row("AAPL").value_or(SymbolState{});
    }

    std::unique_ptr<Engine> engine;
    std::optional<ScopedDataFolder> in_folder;
};

TEST_F(EngineRowSaves, TheQuotesMarkIsSavedOverAnEarlierSave) {
    ASSERT_NO_FATAL_FAILURE(pass_quote(9.99, 10.01, 10.00));
    engine->tick_once();
    ASSERT_DOUBLE_EQ(engine->symbol_row("AAPL")->last_price, 10.00);
    // Only the mark moves: the row saved before differs from this one in
    // that field alone.
    folder.wall.advance(60'000);
    folder.steady.advance(60'000);
    ASSERT_NO_FATAL_FAILURE(pass_quote(10.24, 10.26, 10.25));
    engine->tick_once();
    ASSERT_DOUBLE_EQ(engine->symbol_row("AAPL")->last_price, 10.25);

    EXPECT_DOUBLE_EQ(restarted().last_price, 10.25);
}

TEST_F(EngineRowSaves, AManualOrdersFieldsAreSaved) {
    paper().update_quote("AAPL", 187.90, 188.00, 187.95);
    const SymbolState working = buy(10, 187.50);
    ASSERT_TRUE(working.pending_manual);
    ASSERT_FALSE(working.pending_order_id.empty());

    // The order in flight is the broker's to tell again; the trader's mark
    // on the row stays.
    const SymbolState row = restarted();
    EXPECT_TRUE(row.pending_manual);
    EXPECT_EQ(row.entry_action, "MANUAL");
}

TEST_F(EngineRowSaves, AFillTheQuoteMadeIsSavedWithItsBooking) {
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    ASSERT_FALSE(buy(100, 9.50).pending_order_id.empty());
    ASSERT_NO_FATAL_FAILURE(pass_quote(9.49, 9.50, 9.50));
    engine->tick_once();
    ASSERT_EQ(engine->symbol_row("AAPL")->qty, 100);
    // The trader guards the lot with a stop.
    const std::string stop = testing::run_manual_order(*engine, "AAPL", ManualOrderKind::stop_loss, 100, 9.00);
    ASSERT_EQ(stop.rfind("done", 0), 0U) << stop;
    const SymbolState booked = *engine->symbol_row("AAPL");
    ASSERT_EQ(booked.qty, 100);
    ASSERT_EQ(booked.session_buy_count, 1);
    ASSERT_DOUBLE_EQ(booked.stop_price, 9.00);

    const SymbolState row = restarted();
    EXPECT_EQ(row.qty, 100) << "from the paper book";
    EXPECT_EQ(row.session_buy_count, 1);
    EXPECT_DOUBLE_EQ(row.stop_price, booked.stop_price);
    EXPECT_EQ(row.entry_ts_ms, booked.entry_ts_ms);
    EXPECT_TRUE(row.pending_order_id.empty());
}

TEST_F(EngineRowSaves, AStopTheSyncBooksIsSaved) {
    // 100 AAPL held at 10.00 with the book's first order, a stop at 9.50,
    // resting for the row: as a desk that ran before leaves them.
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10.00);
    row.resting_stop_id = "S1";
    engine.reset();
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {row}).ok());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(engine->symbol_row("AAPL")->qty, 100);
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    const Result<std::string> stop_id = rest_sell_stop("AAPL", 100, 9.50);
    ASSERT_TRUE(stop_id.ok()) << stop_id.error();
    ASSERT_EQ(stop_id.value(), row.resting_stop_id);
    // Another mark fires the stop; the next tick's sync books it.
    ASSERT_EQ(paper().mark("AAPL", 9.45).size(), 1U);
    engine->tick_once();
    const SymbolState stopped = *engine->symbol_row("AAPL");
    ASSERT_EQ(stopped.qty, 0);
    ASSERT_NEAR(stopped.realized_pnl, -55, 1e-9);

    const SymbolState after = restarted();
    EXPECT_EQ(after.qty, 0);
    EXPECT_NEAR(after.realized_pnl, -55, 1e-9);
    EXPECT_TRUE(after.resting_stop_id.empty());
    EXPECT_EQ(after.reentry_blocked_until_ms, stopped.reentry_blocked_until_ms);
}

}  // namespace
}  // namespace kestrune
