/*
 * Checks that a market clock answers from its own timestamp when it has one and from the caller's
 * clock otherwise. Several tests set the caller's clock to zero, so a wrong fall back to it would
 * show. The flatten window needs both an open state and the cutoff minute reached.
 */
#include "market/market_clock.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace {

using kestrune::MarketClock;
using kestrune::testing::FakeClock;

constexpr std::int64_t kOpenDec2 = 1'764'685'800;  // Tuesday 2025-12-02 09:30 Eastern

TEST(MarketClock, DefaultClockIsClosedAndUndetermined) {
    // The fake clock counts milliseconds and the market clock seconds, hence the factor of 1000.
    FakeClock now(kOpenDec2 * 1000);
    MarketClock clock;
    EXPECT_EQ(clock.timestamp_seconds(now), kOpenDec2);
    EXPECT_EQ(clock.seconds_to_open(now), -1);
    EXPECT_EQ(clock.phase(now), 0);
}

TEST(MarketClock, PremarketCountsDownToTheOpen) {
    FakeClock now(0);
    MarketClock clock{"premarket", "open", "2025-12-02", "09:30", kOpenDec2 - 600};
    EXPECT_EQ(clock.timestamp_seconds(now), kOpenDec2 - 600);
    EXPECT_EQ(clock.seconds_to_open(now), 600);
    EXPECT_EQ(clock.phase(now), 2);
}

TEST(MarketClock, FlattenWindowReadsTheClocksOwnTimeWhenOpen) {
    FakeClock now(0);
    // 09:30 plus 6 h 20 min is 15:50, the cutoff minute itself.
    MarketClock at_1550{"open", "postmarket", "2025-12-02", "16:00", kOpenDec2 + 6 * 3600 + 20 * 60};
    MarketClock at_1549{"open", "postmarket", "2025-12-02", "16:00", kOpenDec2 + 6 * 3600 + 19 * 60};
    EXPECT_TRUE(kestrune::in_flatten_window(at_1550, 15, 50, now));
    EXPECT_FALSE(kestrune::in_flatten_window(at_1549, 15, 50, now));
    kestrune::SettingsRecord settings = kestrune::make_default_settings();
    settings.flatten_et_hh = 15;
    settings.flatten_et_mm = 55;
    EXPECT_FALSE(kestrune::in_flatten_window(at_1550, settings, now));
    settings.flatten_et_mm = 50;
    EXPECT_TRUE(kestrune::in_flatten_window(at_1550, settings, now));
    // Same 15:50 timestamp as at_1550, so only the state can keep the window shut.
    MarketClock closed{"closed", "", "", "", kOpenDec2 + 6 * 3600 + 20 * 60};
    EXPECT_FALSE(kestrune::in_flatten_window(closed, 15, 50, now));
}

}  // namespace
