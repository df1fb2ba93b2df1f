#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_book.h"

// A live desk handed to another desk that resumes it armed: the position
// keeps its trailed stop and its day-trade flag, and the stop working at
// the broker is never loosened.

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::TradierBook;

TEST(EngineHandoffLive, AHeldPositionKeepsItsTrailedStopAndDayEntryThroughALiveResume) {
    testing::ConnectedDeskFixture sharing;
    TradierBook book(sharing.tradier);
    book.hold("AAPL", 5, 100);
    // The desk ran before: its row keeps the position's trailed stop and
    // day-trade flag; the position itself is the broker's.
    SymbolState trailed;
    trailed.symbol = "AAPL";
    trailed.stop_price = 104.5;  // trailed up from the entry's 96
    trailed.peak_price = 110;
    trailed.target_price = 118;
    trailed.entry_ts_ms = sharing.folder.wall.now_ms();
    trailed.day_entry = true;
    trailed.exit_rule = "atr_trail";
    trailed.scaled_out = true;  // the whole lot rests on the stop
    ASSERT_TRUE(testing::seed_desk_folder(sharing.folder.data(), sharing.folder.wall, {trailed}).ok());
    auto engine = sharing.make_engine(sharing.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->sync().sync());
    SymbolState held = engine->symbol_row("AAPL").value();
    ASSERT_EQ(held.qty, 5);
    ASSERT_DOUBLE_EQ(held.stop_price, 104.5);
    ASSERT_TRUE(held.day_entry);
    engine->sync().maintain(held, 106);
    ASSERT_EQ(held.resting_stop_id, "7001");
    const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
    engine.reset();

    // Another desk on its own folder, against the same account, takes the
    // desk over and resumes it live.
    DeskFolder other;
    EngineOptions options = other.options();
    options.tradier_endpoints = sharing.tradier_endpoints();
    options.alpaca_endpoints = sharing.alpaca_endpoints();
    auto taking = std::make_unique<Engine>(other.data(), options);
    BrokerConnection connection;
    connection.broker = "tradier";
    connection.tradier_token = testing::FakeTradier::kToken;
    taking->settings().set_connection(connection);
    ASSERT_TRUE(taking->import_desk_state(state["settings"].dump(), "", true));
    static_cast<void>(taking->resume_armed(true));
    ASSERT_TRUE(taking->live_trading());
    ASSERT_TRUE(taking->sync().sync());

    SymbolState row = taking->symbol_row("AAPL").value();
    EXPECT_EQ(row.qty, 5);
    EXPECT_DOUBLE_EQ(row.stop_price, 104.5);
    EXPECT_DOUBLE_EQ(row.peak_price, 110);
    EXPECT_TRUE(row.day_entry);
    EXPECT_EQ(row.exit_rule, "atr_trail");
    taking->sync().maintain(row, 106);
    int resting = 0;
    for (const TradierBook::Listed& order : book.working_orders()) {
        if (order.type != "stop") continue;
        ++resting;
        EXPECT_GE(order.stop, 104.5) << "the stop at the broker was loosened";
        EXPECT_EQ(order.remaining, 5);
    }
    EXPECT_EQ(resting, 1);
}

}  // namespace
}  // namespace kestrune
