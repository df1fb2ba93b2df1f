/*
 * Drives a fresh desk on a hand-set wall clock and checks that a recorded equity point carries
 * that clock's time and changes the curves' version.
 */
#include <gtest/gtest.h>

#include "desk/desk_fixture.h"

namespace kestrune {
namespace {

TEST(EngineEquityChart, TheChartReadsTheCurvesOnTheDesksOwnClock) {
    testing::DeskFolder folder;
    folder.wall.set(1'765'000'000'000);
    std::unique_ptr<Engine> engine = folder.make_engine();
    EXPECT_EQ(engine->wall_now_ms(), 1'765'000'000'000);

    const std::uint64_t before = engine->account().curves().version();
    engine->account().record_equity_point();
    // The copy holds its points and version together, so its version is the baseline for the
    // second recording.
    const EquityHistory::SeriesCopy paper = engine->account().curves().series_copy(false);
    ASSERT_FALSE(paper.points.empty()) << "a fresh paper desk has a balance to record";
    EXPECT_EQ(paper.points.back().ts_ms, engine->wall_now_ms());
    EXPECT_NE(paper.version, before);

    // The start lies 40 s into a clock minute, so 5 s more stays inside it.
    folder.wall.advance(5'000);
    engine->account().record_equity_point();  // unchanged equity within the minute: nothing stored
    EXPECT_EQ(engine->account().curves().version(), paper.version);
    EXPECT_EQ(engine->wall_now_ms(), 1'765'000'005'000);
}

}  // namespace
}  // namespace kestrune
