/*
 * Checks the price rounding and position arithmetic of desk_core against fixed numbers. One table
 * runs single prices through rounding down and up; the plain tests then cover rounding against a
 * second price, one-cent comparisons, costs, profit and position shares. Through them runs one
 * convention: a zero, negative, NaN or infinite price counts as unset and yields 0 or gives way to
 * the other price. The tests share no state and can run in any order.
 */
#include "desk_core/cents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RoundCase {
    double x;
    double floor;
    double ceil;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundCase; a failing case is then shown by its input price.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.x; }

class CentRounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(CentRounding, FloorsAndCeilsToWholeCents) {
    const RoundCase& c = GetParam();
    EXPECT_DOUBLE_EQ(kestrune::floor_cents(c.x), c.floor);
    EXPECT_DOUBLE_EQ(kestrune::ceil_cents(c.x), c.ceil);
}

// 0.004 shows the two directions parting at the smallest step: down to 0.00, up to 0.01. The rows
// from -3.5 on must give 0 both ways rather than a negative or non-finite price.
INSTANTIATE_TEST_SUITE_P(Cases, CentRounding,
                         ::testing::Values(RoundCase{10.005, 10.00, 10.01}, RoundCase{10.001, 10.00, 10.01},
                                           RoundCase{1.29, 1.29, 1.29},  // the epsilon absorbs 1.29 * 100 = 128.999...
                                           RoundCase{0.07, 0.07, 0.07}, RoundCase{123.4567, 123.45, 123.46},
                                           RoundCase{0.004, 0.00, 0.01}, RoundCase{0, 0, 0}, RoundCase{-3.5, 0, 0},
                                           RoundCase{kNaN, 0, 0}, RoundCase{kInf, 0, 0}, RoundCase{-kInf, 0, 0}));

TEST(CentBounds, CapAndFloorWinOnlyWhenSetAndCrossed) {
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(10.237, 10.2), 10.2);
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(10.137, 10.2), 10.13);
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(0, 10.2), 10.2) << "an unset price takes the cap";
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(kNaN, 10.2), 10.2);
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(10.237, 0), 10.23);
    EXPECT_DOUBLE_EQ(kestrune::floor_cents_capped(kNaN, kNaN), 0);

    // The bound lands on a whole cent too: 9.991 rounds up to 10.00, but the floor of 10.001
    // becomes 10.01 and wins.
    EXPECT_DOUBLE_EQ(kestrune::ceil_cents_floored(9.991, 10.001), 10.01);
    EXPECT_DOUBLE_EQ(kestrune::ceil_cents_floored(10.221, 10), 10.23);
    EXPECT_DOUBLE_EQ(kestrune::ceil_cents_floored(-1, 10), 10);
    EXPECT_DOUBLE_EQ(kestrune::ceil_cents_floored(10.221, -4), 10.23);

    EXPECT_DOUBLE_EQ(kestrune::max_ceil_cents(10.001, 9.5), 10.01);
    EXPECT_DOUBLE_EQ(kestrune::max_ceil_cents(0, 9.501), 9.51) << "0 is ignored";
    EXPECT_DOUBLE_EQ(kestrune::max_ceil_cents(kNaN, 9.5), 9.5);
    EXPECT_DOUBLE_EQ(kestrune::min_floor_cents(10.009, 10.5), 10.0);
    EXPECT_DOUBLE_EQ(kestrune::min_floor_cents(10.5, 0), 10.5);
    EXPECT_DOUBLE_EQ(kestrune::min_floor_cents(0, 0), 0);
}

TEST(CentComparisons, NeedAWholeCentAndBothPrices) {
    // A gap of exactly one cent counts, although 10 - 9.99 comes out slightly under 0.01 in binary
    // floating point.
    EXPECT_TRUE(kestrune::cent_below(9.99, 10));
    EXPECT_FALSE(kestrune::cent_below(9.995, 10));
    EXPECT_TRUE(kestrune::cent_above(10.01, 10));
    EXPECT_FALSE(kestrune::cent_above(10.005, 10));
    EXPECT_FALSE(kestrune::cent_below(0, 10));
    EXPECT_FALSE(kestrune::cent_above(10.5, kNaN));
}

TEST(PositionFigures, CostPnlAndCaps) {
    // Both sides are charged: commission 2 * 0.005 = 0.01, slippage 2 * 100 * 3 / 10,000 = 0.06.
    EXPECT_DOUBLE_EQ(kestrune::round_trip_cost(100, {.slippage_bps = 3, .commission_per_share = 0.005}), 0.01 + 0.06);
    EXPECT_DOUBLE_EQ(kestrune::round_trip_cost(100, {.slippage_bps = -3, .commission_per_share = -1}), 0);
    EXPECT_DOUBLE_EQ(kestrune::round_trip_cost(0, {.slippage_bps = 3, .commission_per_share = 0.005}), 0);
    EXPECT_DOUBLE_EQ(kestrune::round_trip_cost(100, {.slippage_bps = kNaN, .commission_per_share = kNaN}), 0);
    EXPECT_DOUBLE_EQ(kestrune::bps_of(2000, 5), 1);
    EXPECT_DOUBLE_EQ(kestrune::bps_of(2000, -5), 0);

    EXPECT_DOUBLE_EQ(kestrune::position_pnl(1, 10, 11, 5), 5);
    // Side 2 flips the sign: (10 - 11) * 5 = -5.
    EXPECT_DOUBLE_EQ(kestrune::position_pnl(2, 10, 11, 5), -5);
    EXPECT_DOUBLE_EQ(kestrune::position_pnl(0, 10, 11, 5), 5) << "only 2 is short";
    EXPECT_DOUBLE_EQ(kestrune::position_pnl(1, 10, 11, 0), 0);
    EXPECT_DOUBLE_EQ(kestrune::position_pnl(1, 10, kNaN, 5), 0);

    EXPECT_EQ(kestrune::position_pct_for_open_cap(0), 50);
    EXPECT_EQ(kestrune::position_pct_for_open_cap(1), 50);
    EXPECT_EQ(kestrune::position_pct_for_open_cap(2), 40);
    EXPECT_EQ(kestrune::position_pct_for_open_cap(3), 30);
}

}  // namespace
