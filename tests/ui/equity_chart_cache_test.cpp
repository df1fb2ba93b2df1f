/*
 * Checks when the chart cache thins the equity curve again and when it returns the result it
 * already has. The fixture fills the paper series with 2,000 points, one a minute, and leaves the
 * live series empty. The tests compare the cache's answer with equity_window followed by
 * downsample_equity, and read rebuilds() to count the real work.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/equity_curve.h"
#include "support/temp_dir.h"
#include "ui/equity_chart_cache.h"

namespace kestrune::ui {
namespace {

// A whole minute (29,416,666 x 60,000 ms), so a clock 59 seconds after now() is still in the same
// minute.
constexpr std::int64_t kT = 1'764'999'960'000;

class EquityChartCacheTest : public ::testing::Test {
protected:
    // The history is opened before points are appended. Values climb from 10,000 to 10,108 in
    // steps of 3 and start over every 37 points, so the curve is not flat.
    EquityChartCacheTest() {
        history.open(dir.str() + "/equity_paper.jsonl", dir.str() + "/equity_live.jsonl");
        for (int i = 0; i < 2'000; ++i) {
            (void)history.append_point(false, kT + i * 60'000LL, 10'000.0 + (i % 37) * 3.0, 0);
        }
    }
    // One minute after the last stored point, so a point appended at now() becomes the newest.
    std::int64_t now() const { return kT + 2'000 * 60'000LL; }

    // Declared before the history so that it is destroyed after it: the history's files lie in
    // this folder.
    testing::TempDir dir;
    EquityHistory history;
    EquityChartCache cache;
};

TEST_F(EquityChartCacheTest, AWarmCacheCopiesNothingUntilTheCurveMoves) {
    const std::vector<EquityPoint> first = cache.thinned(history, false, kEquityAll, now());
    EXPECT_EQ(first, downsample_equity(equity_window(history.paper_series(), now(), kEquityAll)));
    EXPECT_LE(first.size(), static_cast<std::size_t>(kEquityChartBuckets + 1));
    // The clock moves on by 49 seconds over these 50 frames, and the count must stay at one.
    for (int frame = 0; frame < 50; ++frame) (void)cache.thinned(history, false, kEquityAll, now() + frame * 1'000);
    EXPECT_EQ(cache.rebuilds(), 1);

    (void)history.append_point(false, now(), 20'000, 0);
    // The newest point must survive thinning as the last one, or the chart would end on an old
    // value.
    EXPECT_EQ(cache.thinned(history, false, kEquityAll, now()).back(), (EquityPoint{now(), 20'000}));
    EXPECT_EQ(cache.rebuilds(), 2);
}

TEST_F(EquityChartCacheTest, EachSeriesAndRangeKeepsItsOwnResult) {
    const std::vector<EquityPoint> day = cache.thinned(history, false, kEquityLastDay, now());
    const std::vector<EquityPoint> all = cache.thinned(history, false, kEquityAll, now());
    // An empty series is a cached result as well and counts as the third rebuild.
    EXPECT_TRUE(cache.thinned(history, true, kEquityAll, now()).empty());
    EXPECT_EQ(cache.rebuilds(), 3);
    // Going back to an earlier range must find its result still there, so the count stays at 3.
    EXPECT_EQ(cache.thinned(history, false, kEquityLastDay, now()), day);
    EXPECT_EQ(cache.thinned(history, false, kEquityAll, now()), all);
    EXPECT_EQ(cache.rebuilds(), 3);
    EXPECT_EQ(day, downsample_equity(equity_window(history.paper_series(), now(), kEquityLastDay)));
    // 2,000 minutes is over 33 hours, so the day window leaves out the oldest points and the two
    // results differ.
    EXPECT_NE(day, all);
}

TEST_F(EquityChartCacheTest, TheDayWindowFollowsTheClockOncePerMinute) {
    (void)cache.thinned(history, false, kEquityLastDay, now());
    (void)cache.thinned(history, false, kEquityLastDay, now() + 59'000);
    EXPECT_EQ(cache.rebuilds(), 1);
    // Ten minutes on, the window has moved although no point was added. The skipped minutes cost
    // nothing: one call, one rebuild.
    const std::vector<EquityPoint> later = cache.thinned(history, false, kEquityLastDay, now() + 600'000);
    EXPECT_EQ(cache.rebuilds(), 2);
    EXPECT_EQ(later, downsample_equity(equity_window(history.paper_series(), now() + 600'000, kEquityLastDay)));
}

TEST_F(EquityChartCacheTest, AnUnknownRangeReadsAsTheNearestOne) {
    EXPECT_EQ(cache.thinned(history, false, 9, now()), cache.thinned(history, false, kEquityAll, now()));
    EXPECT_EQ(cache.thinned(history, false, -3, now()), cache.thinned(history, false, kEquityLastDay, now()));
    // Four calls but two rebuilds: 9 shares the entry of kEquityAll and -3 that of kEquityLastDay.
    EXPECT_EQ(cache.rebuilds(), 2);
}

}  // namespace
}  // namespace kestrune::ui
