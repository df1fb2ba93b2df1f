/*
 * Checks the arithmetic that turns an equity curve into plot coordinates, with no ImGui context
 * needed. A curve first gives a value scale; value_y and equity_curve_path then use that scale to
 * place points in a rectangle, and time_x places times across it. Separate functions pick the
 * readout under the mouse and the times to label. Much of the testing is about inputs that leave
 * nothing to divide by: empty curves, single points, equal values and equal times.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ui/equity_chart_view.h"

namespace kestrune::ui {
namespace {

using Curve = std::vector<EquityPoint>;
constexpr std::int64_t kT = 1'764'999'960'000;  // a whole minute
// Spans x from 100 to 500 and y from 50 to 200, which are the corner numbers in the path test.
const PlotRect kRect{100, 50, 400, 150};

TEST(EquityChartView, ScaleMarginIsTwelvePercentOrTheFlatFloor) {
    struct Case {
        Curve curve;
        double low;
        double high;
    };
    // The margin is the largest of 12% of the spread, 0.2% of the highest value, and 0.5. For
    // 10,000 to 11,000 these are 120, 22 and 0.5, so the scale runs from 9,880 to 11,120. An empty
    // curve gives 0 to 0.
    const std::vector<Case> cases = {
        {{{kT, 10'000}, {kT + 60'000, 10'000}, {kT + 120'000, 10'000}}, 9'980, 10'020},  // 0.2% of 10,000
        {{{kT, 10'000}, {kT + 60'000, 11'000}}, 9'880, 11'120},                          // 12% of 1,000
        {{{kT, 100}}, 99.5, 100.5},                                                      // the 0.5 floor
        {{{kT, 200}, {kT + 60'000, 202}}, 199.5, 202.5},  // 12% of 2 is 0.24: 0.2% of 202 is 0.404: 0.5
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        const EquityScale scale = equity_scale(c.curve);
        EXPECT_NEAR(scale.low, c.low, 1e-9) << c.curve.size();
        EXPECT_NEAR(scale.high, c.high, 1e-9) << c.curve.size();
    }
    EXPECT_DOUBLE_EQ(equity_scale_margin(10'000, 10'000), 20);
}

TEST(EquityChartView, EqualValuesSitInTheMiddle) {
    const Curve flat{{kT, 10'000}, {kT + 60'000, 10'000}};
    const EquityScale scale = equity_scale(flat);
    // The flat curve's scale is 9,980 to 10,020, so 10,000 lies halfway, at y = 125.
    EXPECT_FLOAT_EQ(value_y(10'000, scale, kRect), kRect.top + kRect.height / 2);
    // Screen y grows downwards, so the highest value lands on the rectangle's top.
    EXPECT_FLOAT_EQ(value_y(scale.high, scale, kRect), kRect.top);
    EXPECT_FLOAT_EQ(value_y(scale.low, scale, kRect), kRect.top + kRect.height);
    // A scale with low equal to high has no height to divide by; the value goes to the middle
    // instead.
    EXPECT_FLOAT_EQ(value_y(10'000, EquityScale{5, 5}, kRect), kRect.top + kRect.height / 2);
}

TEST(EquityChartView, OnePointOrNoTimeBetweenDrawsAFlatLineAtTheLastValue) {
    // The second curve has two points at the same time, so there is no time span to spread them
    // over. The later value, 10,000, wins, and the line runs from x = 106 to 494, six in from each
    // side.
    for (const Curve& curve : {Curve{{kT, 10'000}}, Curve{{kT, 9'000}, {kT, 10'000}}}) {
        std::vector<ChartVertex> path;
        const EquityScale scale = equity_scale(curve);
        equity_curve_path(curve, scale, kRect, path);
        const float y = value_y(10'000, scale, kRect);
        EXPECT_EQ(path, (std::vector<ChartVertex>{{kRect.left + 6, y}, {kRect.left + kRect.width - 6, y}}));
    }
    // The path starts with a leftover vertex: the function must empty its output even when the
    // curve has no points.
    std::vector<ChartVertex> path{{1, 1}};
    equity_curve_path({}, {}, kRect, path);
    EXPECT_TRUE(path.empty());
}

TEST(EquityChartView, CurveStepsAcrossThenUpOrDown) {
    // A value holds until the next point's time and then jumps. The second point is 100 of 400 ms
    // in, so x = 100 + 400 / 4 = 200, with one vertex at the old height and one at the new. The
    // third repeats the value 200 and adds a single vertex at x = 300.
    const Curve curve{{kT, 100}, {kT + 100, 200}, {kT + 200, 200}, {kT + 400, 100}};
    const EquityScale scale{100, 200};
    std::vector<ChartVertex> path;
    equity_curve_path(curve, scale, kRect, path);
    const float bottom = kRect.top + kRect.height;
    const float top = kRect.top;
    EXPECT_EQ(path, (std::vector<ChartVertex>{{100, bottom},
                                              {200, bottom}, {200, top},
                                              {300, top},
                                              {500, top}, {500, bottom}}));
}

TEST(EquityChartView, ReadoutFollowsTheHoveredMinute) {
    const Curve curve{{kT + 30'000, 10'000}, {kT + 90'000, 10'100}, {kT + 600'000, 9'900}};
    struct Case {
        std::optional<float> fraction;
        ChartReadout expected;
    };
    // Change is measured from the curve's first value: 10,100 against 10,000 is 100, or 1%.
    // Hovered times are rounded down to the minute, and fractions outside 0 to 1 are held at the
    // ends.
    const std::vector<Case> cases = {
        // Not hovered: the last point.
        {std::nullopt, {kT + 600'000, 9'900, -100, -1}},
        // Left of the first point: its minute starts before it, so the first value, no change.
        {-0.5F, {kT, 10'000, 0, 0}},
        {0.0F, {kT, 10'000, 0, 0}},
        // kT + 30 s + 0.2 x 570 s = kT + 144 s: its minute kT + 120 s holds the second point.
        {0.2F, {kT + 120'000, 10'100, 100, 1}},
        {1.0F, {kT + 600'000, 9'900, -100, -1}},
        {7.0F, {kT + 600'000, 9'900, -100, -1}},
    };
    for (const Case& c : cases) {
        const ChartReadout got = chart_readout(curve, c.fraction);
        // The -9 only labels the case without a hover in a failure message.
        EXPECT_EQ(got.ts_ms, c.expected.ts_ms) << c.fraction.value_or(-9);
        EXPECT_DOUBLE_EQ(got.value, c.expected.value);
        EXPECT_NEAR(got.change, c.expected.change, 1e-9);
        EXPECT_NEAR(got.change_percent, c.expected.change_percent, 1e-9);
    }
    // One point: hovering shows it as it is.
    EXPECT_EQ(chart_readout(Curve{{kT + 5, 50}}, 0.5F), (ChartReadout{kT + 5, 50, 0, 0}));
    // A first value of 0 gives no percentage.
    EXPECT_EQ(chart_readout(Curve{{kT, 0}, {kT + 60'000, 10}}, std::nullopt).change_percent, 0);
    // An empty curve has no first or last point to read, so the default readout comes back even
    // while hovering.
    EXPECT_EQ(chart_readout(Curve{}, 0.5F), ChartReadout{});
}

TEST(EquityChartView, LabelCountIsClampedToTwoThroughSix) {
    struct Case {
        float width;
        float label;
        int count;
    };
    // With a label 60 wide, each label needs 78: 156 fits two and 234 fits three, while 400 / 78
    // gives five. NaN ends at the lower limit and infinity at the upper one; neither can be
    // converted to an int, so they have to be dealt with before any cast.
    const std::vector<Case> cases = {
        {80, 60, 2},    {400, 60, 5},   {400, 10, 6},  {1'000, 60, 6}, {200, 10, 5},
        {156, 60, 2},   {234, 60, 3},   {0, 60, 2},    {-5, 60, 2},
        {std::numeric_limits<float>::quiet_NaN(), 60, 2}, {std::numeric_limits<float>::infinity(), 60, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(time_label_count(c.width, c.label), c.count) << c.width << " " << c.label;
}

TEST(EquityChartView, LabelTimesRunFromTheFirstToTheLast) {
    // Four labels leave three gaps, so 300 is split into steps of 100 with both ends included.
    EXPECT_EQ(time_label_times(0, 300, 4), (std::vector<std::int64_t>{0, 100, 200, 300}));
    EXPECT_EQ(time_label_times(kT, kT + 7, 2), (std::vector<std::int64_t>{kT, kT + 7}));
    // Equal ends would repeat the same time four times; one label is kept.
    EXPECT_EQ(time_label_times(kT, kT, 4), (std::vector<std::int64_t>{kT}));
    EXPECT_TRUE(time_label_times(kT, kT + 10, 0).empty());
}

TEST(EquityChartView, AShortHistoryGetsFewerLabelsNeverTwoInOneMinute) {
    struct Case {
        std::int64_t span_ms;
        std::size_t count;
    };
    // A wide plot fits six labels; a label reads to the minute.
    const std::vector<Case> cases = {
        {0, 1},         {30'000, 1},     {59'999, 1},       {60'000, 2},    {90'000, 2},
        {150'000, 3},   {300'000, 6},    {3'600'000, 6},    {86'400'000, 6},
    };
    for (const Case& c : cases) {
        // The second start is 50 seconds into a minute. A span of 30 seconds from there crosses
        // into the next minute and still gets one label, so the count follows the length of the
        // span, not the minute marks.
        for (const std::int64_t start : {kT, kT + 50'000}) {
            const std::vector<std::int64_t> times = plot_label_times(start, start + c.span_ms, 600, 60);
            // One label for each whole minute of the span plus one, at most six here: 150,000 ms
            // is two whole minutes, so three labels 75 seconds apart.
            ASSERT_EQ(times.size(), c.count) << c.span_ms;
            EXPECT_EQ(times.front(), start);
            EXPECT_EQ(times.back(), c.count == 1 ? start : start + c.span_ms);
            for (std::size_t i = 1; i < times.size(); ++i) {
                // Whole division by 60,000 gives the minute that a label would show.
                EXPECT_NE(times[i] / 60'000, times[i - 1] / 60'000) << "two labels in one minute, span " << c.span_ms;
            }
        }
    }
    // A narrow plot keeps its own limit.
    EXPECT_EQ(plot_label_times(kT, kT + 3'600'000, 156, 60).size(), 2U);
}

TEST(EquityChartView, TimesOutsideTheCurveStayInsideThePlot) {
    EXPECT_FLOAT_EQ(time_x(kT - 1'000, kT, kT + 1'000, kRect), kRect.left);
    EXPECT_FLOAT_EQ(time_x(kT + 5'000, kT, kT + 1'000, kRect), kRect.left + kRect.width);
    EXPECT_FLOAT_EQ(time_x(kT + 500, kT, kT + 1'000, kRect), kRect.left + kRect.width / 2);
    // With no time between the ends there is nothing to divide by, so the point goes to the
    // middle.
    EXPECT_FLOAT_EQ(time_x(kT, kT, kT, kRect), kRect.left + kRect.width / 2);
}

}  // namespace
}  // namespace kestrune::ui
