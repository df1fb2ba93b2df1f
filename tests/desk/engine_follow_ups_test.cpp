#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_pass_probe.h"

namespace kestrune {
namespace {

// 2025-06-16 (a Monday) 10:30 Eastern.
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;

class FollowUps : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    FollowUps() {
        folder.wall.set(kMondayMorningMs);
        engine = make_engine(engine_options());
        EnginePassProbe::set_market_text(*engine, "open");
    }

    // A committee-layer ghost of a long swing entry blocked at 100, its stop
    // two dollars under.
    std::string open_ghost() {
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
        return EnginePassProbe::open_blocked_ghost(*engine, seed);
    }

    void put_row(double last_price) {
        SymbolState row;
        row.symbol = "KSTR";
        row.last_price = last_price;
        EnginePassProbe::put_row(*engine, row);
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(FollowUps, APassSweepsTheBlockedGhostsAtTheRowsMarks) {
    ASSERT_FALSE(open_ghost().empty());
    put_row(99);
    engine->tick_once();
    EXPECT_EQ(EnginePassProbe::blocked_ghost_state(*engine).open.size(), 1U);

    // The mark under the ghost's stop closes it in the next pass.
    put_row(97.5);
    engine->tick_once();
    EXPECT_TRUE(EnginePassProbe::blocked_ghost_state(*engine).open.empty());
}

}  // namespace
}  // namespace kestrune
