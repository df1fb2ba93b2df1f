/*
 * Checks the steps that turn paper fills into an equity curve fit to draw. Fills are replayed into
 * points of cash plus marked positions, the curve is cut to a time window, and long curves are
 * thinned. A last helper sorts points and settles those sharing a time. Each function is tested
 * alone on small curves whose values can be worked out by hand.
 */
#include "journal/equity_curve.h"

#include <gtest/gtest.h>

namespace {

using kestrune::EquityPoint;
using kestrune::OrderSide;
using kestrune::PaperFill;
using Curve = std::vector<EquityPoint>;

constexpr std::int64_t kT = 1'765'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// The fields of a blotter line the rebuild reads.
struct Fill {
    std::int64_t ts_ms;
    const char* symbol;
    OrderSide side;
    std::int32_t qty;
    double price;
};

// Fields of the fill that are not set here keep their defaults.
std::vector<PaperFill> fills_of(std::initializer_list<Fill> fills) {
    std::vector<PaperFill> out;
    for (const Fill& f : fills) {
        PaperFill fill;
        fill.ts_ms = f.ts_ms;
        fill.symbol = f.symbol;
        fill.side = f.side;
        fill.qty = f.qty;
        fill.price = f.price;
        out.push_back(fill);
    }
    return out;
}

TEST(RebuildPaperEquity, ALongRoundTripGivesStartEntryAndExitPoints) {
    // Listed newest first, while the later tests list oldest first; the curve has to come out in
    // time order either way.
    const std::vector<PaperFill> fills = fills_of({
        {kT + kHour, "ABC", OrderSide::sell, 100, 51.0},
        {kT, "ABC", OrderSide::buy, 100, 50.0},
    });
    // The opening point sits one minute before the first fill and holds the starting cash. Buying
    // at 50 changes nothing, and selling 100 shares at 51 adds 100.
    EXPECT_EQ(kestrune::rebuild_paper_equity(fills, 25'000),
              (Curve{{kT - 60'000, 25'000}, {kT, 25'000}, {kT + kHour, 25'100}}));
}

TEST(RebuildPaperEquity, ShortsAreMarkedAtTheirLastPriceAndCovered) {
    // The second short sale shows the marking: the first 10 shares go from 100 to 90 and add 100
    // before anything is covered. Buying ABC adds a point but no gain, as it is marked at the
    // price just paid.
    const std::vector<PaperFill> fills = fills_of({
        {kT, "XYZ", OrderSide::sell_short, 10, 100.0},
        {kT + 1000, "ABC", OrderSide::buy, 10, 20.0},
        {kT + 2000, "XYZ", OrderSide::sell_short, 10, 90.0},      // adds to the short: marks it at 90
        {kT + 3000, "XYZ", OrderSide::buy_to_cover, 20, 80.0},
    });
    // Short 10 at 100 then 10 at 90, covered at 80: +200 + 100 = +300.
    EXPECT_EQ(kestrune::rebuild_paper_equity(fills, 25'000),
              (Curve{{kT - 60'000, 25'000},
                     {kT, 25'000},
                     {kT + 1000, 25'000},
                     {kT + 2000, 25'100},
                     {kT + 3000, 25'300}}));
}

TEST(RebuildPaperEquity, RejectedAndUnusableFillsAddNoPoint) {
    const std::vector<PaperFill> fills = fills_of({
        {kT, "ABC", OrderSide::sell, 5, 40.0},            // nothing held: rejected, but 40 is now ABC's price
        {kT + 3, "ABC", OrderSide::buy, 5, 42.0},
        {kT + 4, "ABC", OrderSide::sell_short, 5, 43.0},  // would flip a long: rejected
        {kT + 5, "ABC", OrderSide::sell, 6, 44.0},        // more than held: rejected
        {kT + 6, "ABC", OrderSide::buy_to_cover, 1, 44.0},  // not short: rejected
        {kT + 7, "", OrderSide::buy, 5, 44.0},
        {kT + 8, "ABC", OrderSide::buy, 0, 44.0},
        {kT + 9, "ABC", OrderSide::buy, 1, -1.0},
    });
    // The opening point is a minute before the rejected sale at kT, not before the first accepted
    // fill at kT + 3.
    EXPECT_EQ(kestrune::rebuild_paper_equity(fills, 25'000), (Curve{{kT - 60'000, 25'000}, {kT + 3, 25'000}}));
    EXPECT_TRUE(kestrune::rebuild_paper_equity({}, 25'000).empty());
    // Starting cash of zero or NaN gives an empty curve, just as having no fills does.
    EXPECT_TRUE(kestrune::rebuild_paper_equity(fills, 0).empty());
    EXPECT_TRUE(kestrune::rebuild_paper_equity(fills, std::numeric_limits<double>::quiet_NaN()).empty());
}

TEST(RebuildPaperEquity, FillsAtOneTimeKeepTheLastPointAndHugeQuantitiesDoNotOverflow) {
    // The two fills at kT must be replayed in the order given: sold first, the shares would not be
    // held yet. The single point left for kT shows the 20 gained. The first BIG buy costs about
    // 214,748, far above the cash, and is still accepted.
    const std::vector<PaperFill> fills = fills_of({
        {kT, "ABC", OrderSide::buy, 10, 10.0},
        {kT, "ABC", OrderSide::sell, 10, 12.0},
        {kT + 1, "BIG", OrderSide::buy, std::numeric_limits<std::int32_t>::max(), 0.0001},
        // A position past the paper book's share count: the paper broker
        // refuses this buy, so the rebuild does too and adds no point.
        {kT + 2, "BIG", OrderSide::buy, std::numeric_limits<std::int32_t>::max(), 0.0001},
    });
    const Curve curve = kestrune::rebuild_paper_equity(fills, 25'000);
    ASSERT_EQ(curve.size(), 3u);
    EXPECT_EQ(curve[1], (EquityPoint{kT, 25'020}));
    EXPECT_EQ(curve[2].ts_ms, kT + 1);
    // A tolerance is needed because the large cost and the equally large position value cancel in
    // floating point.
    EXPECT_NEAR(curve[2].equity, 25'020, 1e-6);
}

TEST(EquityWindow, TheLastDayStartsAtItsEdgeWithTheEquityThatHeldThere) {
    const Curve curve = {{10'000'000, 100}, {20'000'000, 110}, {90'000'000, 120}};
    // A day is 86,400,000 ms, so the edge is 13,600,000. The point from 10,000,000 was still in
    // force there and is moved up to the edge with its equity of 100.
    EXPECT_EQ(kestrune::equity_window(curve, 100'000'000, kestrune::kEquityLastDay),
              (Curve{{13'600'000, 100}, {20'000'000, 110}, {90'000'000, 120}}));
    // With every point older than the edge, the newest one is returned at its own time, so the
    // window is not empty.
    EXPECT_EQ(kestrune::equity_window(curve, 1'000'000'000, kestrune::kEquityLastDay), (Curve{{90'000'000, 120}}));
    EXPECT_EQ(kestrune::equity_window(curve, 100'000'000, kestrune::kEquityLastWeek), curve);
    EXPECT_EQ(kestrune::equity_window(curve, 100'000'000, kestrune::kEquityAll), curve);
    // A current time of 0 leaves the curve uncut.
    EXPECT_EQ(kestrune::equity_window(curve, 0, kestrune::kEquityLastDay), curve);
    // Here the edge falls exactly on the first point, which is kept once and not doubled.
    EXPECT_EQ(kestrune::equity_window(curve, 96'400'000, kestrune::kEquityLastDay),
              (Curve{{10'000'000, 100}, {20'000'000, 110}, {90'000'000, 120}}));
    EXPECT_TRUE(kestrune::equity_window({}, 100'000'000, kestrune::kEquityLastDay).empty());
}

Curve even_curve(int n, std::int64_t step) {
    Curve curve;
    for (int i = 0; i < n; ++i) curve.push_back({1'000 + i * step, 100.0 + i});
    return curve;
}

TEST(DownsampleEquity, KeepsShortCurvesAndThinsLongOnesToTheNewestPointPerEdge) {
    const Curve short_curve = even_curve(480, 1000);
    EXPECT_EQ(kestrune::downsample_equity(short_curve), short_curve);

    // The sizes cover one point over the limit, a little over, and far over it.
    for (int n : {481, 500, 10'000}) {
        const Curve curve = even_curve(n, 7);
        const Curve thinned = kestrune::downsample_equity(curve);
        EXPECT_LE(thinned.size(), 481u) << n;
        EXPECT_EQ(thinned.back(), curve.back()) << n;
        for (std::size_t i = 1; i < thinned.size(); ++i) EXPECT_LT(thinned[i - 1].ts_ms, thinned[i].ts_ms);
        // Each kept point is the newest at or before its edge.
        const double span = static_cast<double>(curve.back().ts_ms - curve.front().ts_ms);
        // This is the first edge after the start. For 10,000 points the span is 69,993, so the
        // edge is 1,145 and the newest point by then is the one at 1,140. The curve's very first
        // point may therefore be dropped.
        const auto edge = static_cast<std::int64_t>(static_cast<double>(curve.front().ts_ms) + span * 1 / 480);
        // Stepping back from upper_bound stays in range because the edge is not earlier than the
        // first point.
        const auto newest = std::upper_bound(curve.begin(), curve.end(), edge,
                                             [](std::int64_t t, const EquityPoint& p) { return t < p.ts_ms; }) - 1;
        EXPECT_EQ(thinned.front(), *newest) << n;
    }

    // With a span of zero all edges coincide, yet the newest equity of 2 must survive the
    // thinning.
    Curve same_time(500, EquityPoint{5'000, 1});
    same_time.back().equity = 2;
    EXPECT_EQ(kestrune::downsample_equity(same_time), (Curve{{5'000, 1}, {5'000, 2}}));
}

TEST(KeepLastPerTime, SortsAndKeepsTheLastWrittenOfEachTime) {
    // Time 3 occurs three times and must end as 32, so sorting has to preserve the written order
    // among equal times.
    Curve curve = {{3, 30}, {1, 10}, {3, 31}, {2, 20}, {1, 11}, {3, 32}};
    kestrune::keep_last_per_time(curve);
    EXPECT_EQ(curve, (Curve{{1, 11}, {2, 20}, {3, 32}}));
}

}  // namespace
