/*
 * Checks what becomes of a row's pending sell order when a desk's state is exported and then
 * imported by the same engine, once live and once on paper. Each test seeds a desk folder first,
 * builds the engine on it, connects, and compares the NVDA row before and after the import. The
 * live test scripts the broker's answers twice, first with the order open and then with it filled,
 * so the fill can only be seen after the import. The paper test rests a real order in the paper
 * book and brings in a book without lots.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/seeded_desk_folder.h"
#include "journal/journal_paths.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

const std::string kAccountPath = std::string("/accounts/") + FakeTradier::kAccount;

// The order as the broker lists it, for 10 shares at 12. `executed` runs from 0 to 10 and drives
// the fill prices and the remainder: 0 leaves 10 remaining at a fill price of 0, 10 leaves none at
// 12.
std::string nvda_sell(const std::string& status, int executed) {
    return nlohmann::json{{"id", 7101},
                          {"type", "limit"},
                          {"symbol", "NVDA"},
                          {"side", "sell"},
                          {"quantity", 10},
                          {"status", status},
                          {"duration", "day"},
                          {"price", 12.0},
                          {"avg_fill_price", executed > 0 ? 12.0 : 0.0},
                          {"exec_quantity", executed},
                          {"last_fill_price", executed > 0 ? 12.0 : 0.0},
                          {"remaining_quantity", 10 - executed},
                          {"class", "equity"},
                          {"tag", "kv-NVDA-sell-10-1200-1"}}
        .dump();
}

// Sums the shares of the sell trades in the journal of the session the wall clock is in, so a fill
// booked twice would show as 20 instead of 10.
int journal_sell_shares(const testing::DeskFolder& folder, testing::FakeClock& wall) {
    std::istringstream lines(
        testing::DeskFolder::read(journal_session_path(folder.data(), wall.now_ms(), wall)));
    int shares = 0;
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that isn't valid JSON parses to a discarded value, which is
        // no object and is skipped.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == "trade" && record.value("order_side", "") == "sell") {
            shares += record.value("quantity", 0);
        }
    }
    return shares;
}

// Order list, single order and positions are set together so that they agree: `held` has to be the
// shares left after `executed`. The cost basis keeps the average at 10, as 900 for 90 shares.
void script_order(testing::ConnectedDeskFixture& desk, const std::string& status, int executed, int held) {
    const std::string order = nvda_sell(status, executed);
    desk.tradier.reply("GET", kAccountPath + "/orders", HttpReply::text(200, R"({"orders":{"order":[)" + order + "]}}"));
    desk.tradier.reply("GET", kAccountPath + "/orders/7101", HttpReply::text(200, R"({"order":)" + order + "}"));
    desk.tradier.reply("GET", kAccountPath + "/positions",
                       HttpReply::text(200, R"({"positions":{"position":[{"symbol":"NVDA","quantity":)" +
                                                std::to_string(held) + R"(,"cost_basis":)" +
                                                std::to_string(held * 10) + R"(,"id":1}]}})"));
}

// A live desk handed over while its exit works at the broker still follows
// the exit: the fill that comes after the import is booked, once, with its
// proceeds, instead of showing up only as fewer shares.
TEST(EngineHandoffOrders, ALiveImportKeepsFollowingTheOrderAtTheBroker) {
    testing::ConnectedDeskFixture desk;
    // The desk ran live before with its exit working at the broker.
    SymbolState row;
    row.symbol = "NVDA";
    row.set_position(100, 10);
    row.working = true;
    row.pending_order_id = "7101";
    // The client id equals the tag in the scripted order, and the id above equals its order id.
    row.pending_client_id = "kv-NVDA-sell-10-1200-1";
    row.pending_side = OrderSide::sell;
    row.pending_qty = 10;
    row.qty_at_order = 100;
    ASSERT_TRUE(testing::seed_live_desk_folder(desk.folder.data(), {row}).ok());
    script_order(desk, "open", 0, 100);
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    // The proceeds are looked for among the pending settlements at the end, so the desk is put on
    // a cash account before the sale fills.
    engine->settings().set_cash_account(true);
    const std::optional<SymbolState> exporting = engine->symbol_row("NVDA");
    ASSERT_TRUE(exporting.has_value());
    ASSERT_EQ(exporting->pending_order_id, "7101");
    ASSERT_EQ(exporting->qty, 100);

    const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
    ASSERT_TRUE(engine->import_desk_state(state["settings"].dump(), "", true));
    const std::optional<SymbolState> taken = engine->symbol_row("NVDA");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->pending_order_id, "7101");
    EXPECT_EQ(taken->pending_client_id, "kv-NVDA-sell-10-1200-1");

    // The sale fills only now: 10 executed, 100 - 10 = 90 held.
    script_order(desk, "filled", 10, 90);
    ASSERT_TRUE(engine->connect().ok());
    // Repeated syncs see the same filled order again; booking it each time would raise the figures
    // below.
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(engine->sync().sync());
    const std::optional<SymbolState> after = engine->symbol_row("NVDA");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->pending_order_id.empty());
    EXPECT_EQ(after->qty, 90);
    // 10 shares sold at 12 against an average of 10 gain 20, and the proceeds still settling are
    // 10 * 12 = 120.
    EXPECT_DOUBLE_EQ(after->realized_pnl, 20);
    EXPECT_EQ(journal_sell_shares(desk.folder, desk.folder.wall), 10);
    double settling = 0;
    for (const CashSettlement& settlement : engine->books().pending_settlements()) {
        settling += settlement.dollars;
    }
    EXPECT_DOUBLE_EQ(settling, 120);
}

// A paper import starts the rows over: a paper order id means nothing to
// the book the import brings.
TEST(EngineHandoffOrders, APaperImportLeavesNoOrderOnTheRows) {
    testing::ConnectedDeskFixture desk;
    desk.folder.wall.advance(2 * 86'400'000);  // a Tuesday, in the session
    SymbolState held;
    held.symbol = "NVDA";
    held.set_position(100, 10);
    ASSERT_TRUE(testing::seed_desk_folder(desk.folder.data(), desk.folder.wall, {held}).ok());
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_EQ(engine->market().market_text(), "open");
    // The trader's sale of 10 rests in the paper book above the market.
    std::int64_t id = 0;
    // An empty string means the order was accepted into the queue; the tick that follows puts it
    // to work and gives the row its pending id.
    ASSERT_EQ(engine->manual_orders().enqueue(testing::manual("NVDA", ManualOrderKind::limit_sell, 10, 12), id), "");
    engine->tick_once();
    const std::optional<SymbolState> exporting = engine->symbol_row("NVDA");
    ASSERT_TRUE(exporting.has_value());
    ASSERT_FALSE(exporting->pending_order_id.empty());
    ASSERT_TRUE(exporting->working);
    ASSERT_EQ(exporting->qty, 100);
    const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
    // The imported book has cash and no lots, so the row stays on the desk but its 100 shares go
    // to 0 along with the order.
    ASSERT_TRUE(engine->import_desk_state(state["settings"].dump(), R"({"cash":1000.0,"lots":[]})", false));
    const std::optional<SymbolState> taken = engine->symbol_row("NVDA");
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(taken->pending_order_id.empty());
    EXPECT_FALSE(taken->working);
    EXPECT_EQ(taken->qty, 0);
}

}  // namespace
}  // namespace kestrune
