/*
 * Checks the good-till-cancelled exit requests, a single stop and a target/stop pair, field by
 * field. Prices go out in whole cents, and the rounding direction depends on the order side and on
 * which leg the price belongs to. A price that can't be used gives an error text in place of a
 * request.
 */
#include "desk_core/gtc_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using kestrune::OrderSide;

struct StopCase {
    OrderSide side;
    double stop;
    OrderSide sent_side;
    double sent_stop;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << kestrune::order_side_text(c.side) << " " << c.stop; }

class GtcStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(GtcStop, RoundsOnTheProtectiveSide) {
    const StopCase& c = GetParam();
    const auto request = kestrune::make_gtc_stop_request("ABC", 12, c.stop, c.side);
    // The request can be read only if it was built, so this must stop the test before the fields
    // are looked at.
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->symbol, "ABC");
    EXPECT_EQ(request->side, c.sent_side);
    EXPECT_EQ(request->quantity, 12);
    EXPECT_EQ(request->type, "stop");
    EXPECT_EQ(request->duration, "gtc");
    EXPECT_EQ(request->order_class, "equity");
    EXPECT_EQ(request->limit_price, 0);
    EXPECT_DOUBLE_EQ(request->stop_price, c.sent_stop);
    EXPECT_EQ(request->note, "GTC resting stop");
    EXPECT_EQ(request->tag, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GtcStop,
                         ::testing::Values(StopCase{OrderSide::sell, 10.009, OrderSide::sell, 10.00},
                                           StopCase{OrderSide::sell, 1.29, OrderSide::sell, 1.29},
                                           StopCase{OrderSide::buy_to_cover, 10.001, OrderSide::buy_to_cover, 10.01},
                                           StopCase{OrderSide::buy, 10.001, OrderSide::buy, 10.01}));

struct OcoCase {
    OrderSide side;
    double target;
    double stop;
    double sent_target;
    double sent_stop;
};

void PrintTo(const OcoCase& c, std::ostream* os) { *os << kestrune::order_side_text(c.side); }

class GtcOco : public ::testing::TestWithParam<OcoCase> {};

TEST_P(GtcOco, TargetRoundsAwayAndStopRoundsIn) {
    const OcoCase& c = GetParam();
    const auto request = kestrune::make_gtc_oco_request("ABC", 5, c.target, c.stop, c.side);
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->type, "limit");
    EXPECT_EQ(request->duration, "gtc");
    EXPECT_EQ(request->order_class, "oco");
    EXPECT_DOUBLE_EQ(request->limit_price, c.sent_target);
    EXPECT_DOUBLE_EQ(request->stop_price, c.sent_stop);
    EXPECT_EQ(request->note, "GTC OCO target/stop");
}

INSTANTIATE_TEST_SUITE_P(Cases, GtcOco,
                         ::testing::Values(OcoCase{OrderSide::sell, 12.341, 9.999, 12.35, 9.99},
                                           OcoCase{OrderSide::buy_to_cover, 8.009, 10.001, 8.00, 10.01}));

TEST(GtcRequests, RefuseNoPriceWithTheBrokerTexts) {
    for (double bad : {0.0, -2.0, kNaN, std::numeric_limits<double>::infinity()}) {
        const auto stop = kestrune::make_gtc_stop_request("ABC", 5, bad, OrderSide::sell);
        ASSERT_FALSE(stop.ok()) << bad;
        EXPECT_EQ(stop.error(), "Invalid stop order");
        // The other leg holds a usable price here and in the next call, so the refusal is due to
        // the bad leg alone.
        const auto oco_stop = kestrune::make_gtc_oco_request("ABC", 5, 12, bad, OrderSide::sell);
        ASSERT_FALSE(oco_stop.ok()) << bad;
        EXPECT_EQ(oco_stop.error(), "Invalid OCO exit");
        const auto oco_target = kestrune::make_gtc_oco_request("ABC", 5, bad, 9, OrderSide::sell);
        ASSERT_FALSE(oco_target.ok()) << bad;
        EXPECT_EQ(oco_target.error(), "Invalid OCO exit");
    }
    // 0.004 is positive and finite, but a sell stop rounds down to 0.00, so checking the price
    // before rounding is not enough.
    EXPECT_FALSE(kestrune::make_gtc_stop_request("ABC", 5, 0.004, OrderSide::sell).ok()) << "rounds down to no price";
}

}  // namespace
