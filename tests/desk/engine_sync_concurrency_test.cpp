/*
 * Races the worker's ticks against direct broker syncs to show that a filled sell order is booked
 * once, whichever thread gets there first. Each round seeds a live desk with a working exit, lets
 * the fake broker fill it, runs both threads and then settles with one last sync. The row, the
 * journal and the day-trade list are then compared with what a single booking gives. Journal and
 * day trades carry over from round to round, so their expected counts grow by one each time.
 */
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "journal/journal_paths.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;
using testing::FakeTradier;
using testing::HttpReply;

const std::string kAccountPath = std::string("/accounts/") + FakeTradier::kAccount;

std::string sell_order(const std::string& id, const std::string& status, int executed) {
    // The id is sent as a JSON number, so the text passed in must be numeric or stoll throws. Fill
    // prices stay 0 until something has executed; with 10 executed, the price is 12 and nothing
    // remains.
    return nlohmann::json{{"id", std::stoll(id)},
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
                          {"class", "equity"}}
        .dump();
}

// The broker holds `held` NVDA shares and shows the one sell order.
void show_broker(testing::ConnectedDeskFixture& desk, int held, const std::string& id, const std::string& status,
                 int executed) {
    // The same order text answers both the list and the single-order request, so a sync sees one
    // state whichever it reads. The cost basis keeps 10 a share: 90 held gives 900.
    const std::string order = sell_order(id, status, executed);
    desk.tradier.reply("GET", kAccountPath + "/positions",
                       HttpReply::text(200, R"({"positions":{"position":[{"symbol":"NVDA","quantity":)" +
                                                std::to_string(held) + R"(,"cost_basis":)" +
                                                std::to_string(held * 10) + R"(,"id":1}]}})"));
    desk.tradier.reply("GET", kAccountPath + "/orders", HttpReply::text(200, R"({"orders":{"order":[)" + order + "]}}"));
    desk.tradier.reply("GET", kAccountPath + "/orders/" + id, HttpReply::text(200, R"({"order":)" + order + "}"));
}

int journal_trades(const testing::DeskFolder& folder, testing::FakeClock& wall) {
    std::istringstream lines(
        testing::DeskFolder::read(journal_session_path(folder.data(), wall.now_ms(), wall)));
    int trades = 0;
    for (std::string line; std::getline(lines, line);) {
        // With exceptions turned off, a line that does not parse yields a discarded value, which
        // fails is_object() and is skipped.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == "trade") ++trades;
    }
    return trades;
}

// The worker's pass and a sync from the interface thread meet on the same
// filled exit: before the sync lock both could book it.
TEST(EngineSyncConcurrency, AWorkerSyncAndAnInterfaceSyncBookEachFillOnce) {
    // The desk outlives the rounds while each engine ends with its own, so every new engine opens
    // the folder the last one left.
    testing::ConnectedDeskFixture desk;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A new id per round, 7001 to 7005, keeps each fill a distinct order from those booked
        // before.
        const std::string id = std::to_string(7001 + round);
        // Each round the desk opens on its folder as it ran live before:
        // 100 shares with the exit working, which the broker fills next.
        SymbolState row;
        row.symbol = "NVDA";
        row.set_position(100, 10);
        row.working = true;
        row.pending_order_id = id;
        row.pending_side = OrderSide::sell;
        row.pending_qty = 10;
        row.qty_at_order = 100;
        ASSERT_TRUE(testing::seed_live_desk_folder(desk.folder.data(), {row}).ok());
        // The order is still open while the desk connects and goes live, so the fill cannot be
        // booked before the threads start.
        show_broker(desk, 100, id, "open", 0);
        auto engine = desk.make_engine(desk.engine_options());
        ASSERT_TRUE(engine->connect().ok());
        ASSERT_TRUE(engine->set_live(true, false));
        ASSERT_EQ(engine->symbol_row("NVDA").value_or(SymbolState{}).pending_order_id, id);

        show_broker(desk, 90, id, "filled", 10);
        {
            // Declared before the threads, so it is destroyed after them and still watches while
            // they are joined.
            const DeadlockWatchdog watchdog;
            std::jthread worker([&] {
                for (int pass = 0; pass < 3; ++pass) engine->tick_once();
            });
            std::jthread interface_thread([&] {
                for (int sync = 0; sync < 6; ++sync) {
                    // The result is dropped because a sync that runs into the worker's may not
                    // finish the job; the sync after the joins is the one that must succeed.
                    static_cast<void>(engine->sync().sync());
                }
            });
            worker.join();
            interface_thread.join();
        }
        // A sync that met the other one left a resync behind: one more
        // settles it, and books nothing twice.
        EXPECT_TRUE(engine->sync().sync());
        const std::optional<SymbolState> after = engine->symbol_row("NVDA");
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(after->pending_order_id.empty());
        // Ten shares bought at 10 and sold at 12 earn 10 x 2 = 20; booking the fill twice would
        // show 40.
        EXPECT_DOUBLE_EQ(after->realized_pnl, 20) << "round " << round;
        EXPECT_EQ(after->qty, 90);
        // One trade per round so far: after the third round, where round is 2, the journal must
        // hold 3.
        EXPECT_EQ(journal_trades(desk.folder, desk.folder.wall), round + 1);
        EXPECT_EQ(engine->books().day_trades(true).size(), static_cast<std::size_t>(round + 1));
    }
}

}  // namespace
}  // namespace kestrune
