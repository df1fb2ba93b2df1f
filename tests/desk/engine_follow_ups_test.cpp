#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/pass_bars.h"
#include "desk/seeded_desk_folder.h"
#include "journal/blocked_ghost_tracker.h"

namespace kestrune {
namespace {

using testing::HttpReply;

// 2025-06-16 (a Monday) 10:30 Eastern.
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;

// A connected paper desk, market open, on a folder that a desk that ran
// before left watching KSTR with one blocked ghost open.
class FollowUps : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    FollowUps() {
        folder.wall.set(kMondayMorningMs);
        tradier.reply("GET", "/markets/clock", testing::clock_reply("open"));
        engine = make_engine(engine_options());
        const BlockedGhostSeed seed = ghost_seed();
        engine.reset();
        SymbolState row;
        row.symbol = "KSTR";
        const Status seeded = testing::seed_desk_folder(folder.data(), folder.wall, {row});
        EXPECT_TRUE(seeded.ok()) << seeded.message();
        {
            BlockedGhostTracker ghosts(folder.data(), folder.wall);
            EXPECT_FALSE(ghosts.open_ghost(seed).empty());
        }
        engine = make_engine(engine_options());
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
    }

    // A committee-layer ghost of a long swing entry blocked at 100, its stop
    // two dollars under, on the desk's swing settings.
    BlockedGhostSeed ghost_seed() const {
        BlockedGhostSeed seed;
        seed.symbol = "KSTR";
        seed.layer = "committee";
        seed.block_code = "sector_lagging";
        seed.entry_price = 100;
        seed.stop_dist = 2;
        seed.atr = 1;
        seed.ts_ms = folder.wall.now_ms();
        const std::shared_ptr<const SettingsViews> views = engine->settings().views();
        seed.settings = std::shared_ptr<const SettingsRecord>(views, &views->book(BookKind::swing_long).settings);
        return seed;
    }

    // KSTR's last price at the broker, read into the desk's cache: the
    // pass marks the row at it.
    void quote(double last) {
        const nlohmann::json body = {
            {"quotes", {{"quote", {{"symbol", "KSTR"}, {"last", last}, {"trade_date", folder.wall.now_ms()}}}}}};
        tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body.dump()));
        ASSERT_TRUE(engine->broker_session().quotes({"KSTR"}).ok());
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(FollowUps, APassSweepsTheBlockedGhostsAtTheRowsMarks) {
    ASSERT_EQ(engine->passes().open_blocked_ghosts().size(), 1U);
    quote(99);
    engine->tick_once();
    ASSERT_DOUBLE_EQ(engine->symbol_row("KSTR")->last_price, 99);
    EXPECT_EQ(engine->passes().open_blocked_ghosts().size(), 1U);

    // The mark under the ghost's stop closes it in the next pass.
    quote(97.5);
    engine->tick_once();
    ASSERT_DOUBLE_EQ(engine->symbol_row("KSTR")->last_price, 97.5);
    EXPECT_TRUE(engine->passes().open_blocked_ghosts().empty());
}

}  // namespace
}  // namespace kestrune
