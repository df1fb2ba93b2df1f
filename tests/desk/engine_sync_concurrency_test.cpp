#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "desk/engine_feed_probe.h"
#include "desk/engine_sync_probe.h"
#include "journal/journal_paths.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;
using testing::FakeTradier;
using testing::HttpReply;

const std::string kAccountPath = std::string("/accounts/") + FakeTradier::kAccount;

std::string sell_filled(const std::string& id) {
    return nlohmann::json{{"id", std::stoll(id)},
                          {"type", "limit"},
                          {"symbol", "NVDA"},
                          {"side", "sell"},
                          {"quantity", 10},
                          {"status", "filled"},
                          {"duration", "day"},
                          {"price", 12.0},
                          {"avg_fill_price", 12.0},
                          {"exec_quantity", 10},
                          {"last_fill_price", 12.0},
                          {"remaining_quantity", 0},
                          {"class", "equity"}}
        .dump();
}

int journal_trades(const testing::DeskFolder& folder, testing::FakeClock& wall) {
    std::istringstream lines(
        testing::DeskFolder::read(journal_session_path(folder.data(), wall.now_ms(), wall)));
    int trades = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == "trade") ++trades;
    }
    return trades;
}

// The worker's pass and a sync from the interface thread meet on the same
// filled exit: before the sync lock both could book it.
TEST(EngineSyncConcurrency, AWorkerSyncAndAnInterfaceSyncBookEachFillOnce) {
    testing::ConnectedDeskFixture desk;
    desk.tradier.reply("GET", kAccountPath + "/positions",
                       HttpReply::text(200, R"({"positions":{"position":[{"symbol":"NVDA","quantity":90.0,)"
                                            R"("cost_basis":900.0,"id":1}]}})"));
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));

    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        const std::string id = std::to_string(7001 + round);
        desk.tradier.reply("GET", kAccountPath + "/orders",
                           HttpReply::text(200, R"({"orders":{"order":[)" + sell_filled(id) + "]}}"));
        desk.tradier.reply("GET", kAccountPath + "/orders/" + id,
                           HttpReply::text(200, R"({"order":)" + sell_filled(id) + "}"));
        SymbolState row;
        row.symbol = "NVDA";
        row.set_position(100, 10);
        row.working = true;
        row.pending_order_id = id;
        row.pending_side = OrderSide::sell;
        row.pending_qty = 10;
        row.qty_at_order = 100;
        EngineFeedProbe::put_row(*engine, row);
        {
            const DeadlockWatchdog watchdog;
            std::jthread worker([&] {
                for (int pass = 0; pass < 3; ++pass) engine->tick_once();
            });
            std::jthread interface_thread([&] {
                for (int sync = 0; sync < 6; ++sync) {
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
        EXPECT_DOUBLE_EQ(after->realized_pnl, 20) << "round " << round;
        EXPECT_EQ(after->qty, 90);
        EXPECT_EQ(journal_trades(desk.folder, desk.folder.wall), round + 1);
        EXPECT_EQ(engine->books().day_trades(true).size(), static_cast<std::size_t>(round + 1));
    }
}

// A sync from another thread while a symbol pass holds the desk leaves the
// sync to the worker instead of waiting for, or racing, the pass.
TEST(EngineSyncConcurrency, ASyncDuringASymbolPassIsLeftToTheWorker) {
    testing::ConnectedDeskFixture desk;
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EngineSyncProbe::during_symbol_pass(*engine, [&] {
        bool synced = true;
        std::jthread other([&] { synced = engine->sync().sync(); });
        other.join();
        EXPECT_FALSE(synced);
    });
    EXPECT_TRUE(EngineSyncProbe::resync_requested(*engine));
    EXPECT_TRUE(engine->wake_requested());
    EXPECT_TRUE(engine->sync().sync());
}

}  // namespace
}  // namespace kestrune
