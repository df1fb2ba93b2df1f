/*
 * Checks the yes/no rules that decide which strategies may trade on which side, what happens to a
 * position near the close, and when an order is in the way or too far from the market. The rules
 * are called directly with small inputs, and most refusals differ from an accepted call in a
 * single value, which shows what caused the answer. Flattening and promotion are tested on the
 * same position, because together they settle whether a day trade is closed or carried on.
 */
#include "desk_core/strategy_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

// Strategies reach the rules as plain text, so the first two spellings must be ones the rules
// recognise. kDip plays the ordinary strategy that gets no exception.
constexpr const char* kSellTheRip = "Sell The Rip Downtrend";
constexpr const char* kFade = "Fade Rally";
constexpr const char* kDip = "Buy The Dip Uptrend";

// Matching is case-sensitive: "bear" isn't a bear regime. For the macro text a set mode wins over
// the flag, so "stand_down" comes back although the flag is off; otherwise the flag picks
// "penalize" or "off".
TEST(RegimeAndMacro, Texts) {
    EXPECT_FALSE(kestrune::regime_is_bear(""));
    EXPECT_FALSE(kestrune::regime_is_bear("UNKNOWN"));
    EXPECT_TRUE(kestrune::regime_is_bear("BEAR_VOLATILE"));
    EXPECT_FALSE(kestrune::regime_is_bear("bear"));
    kestrune::SettingsRecord settings;
    settings.macro_long_bear_mode = "";
    settings.block_new_longs_in_bear_regime = true;
    EXPECT_EQ(kestrune::macro_long_bear_text(settings), "penalize");
    settings.block_new_longs_in_bear_regime = false;
    EXPECT_EQ(kestrune::macro_long_bear_text(settings), "off");
    settings.macro_long_bear_mode = "stand_down";
    EXPECT_EQ(kestrune::macro_long_bear_text(settings), "stand_down");
}

// The last argument can veto on its own: kDip is fine for a long until it turns false.
TEST(SideStrategy, ShortsOnlySellTheRipLongsAnythingButFade) {
    EXPECT_TRUE(kestrune::side_strategy_ok(kSellTheRip, true, true));
    EXPECT_FALSE(kestrune::side_strategy_ok(kDip, true, true));
    EXPECT_TRUE(kestrune::side_strategy_ok(kDip, false, true));
    EXPECT_FALSE(kestrune::side_strategy_ok(kFade, false, true));
    EXPECT_FALSE(kestrune::side_strategy_ok(kDip, false, false));
    EXPECT_TRUE(kestrune::is_fade_rally(kFade));
}

struct FlattenCase {
    const char* what;
    bool day;
    const char* strategy;
    bool short_side;
    bool permission;
    bool window_open;
    bool flatten;
    // No row sets this together with flatten: inside the window a day position is either closed or
    // promoted.
    bool promote;  // with allow_day_to_swing_promotion on
};

void PrintTo(const FlattenCase& c, std::ostream* os) { *os << c.what; }

class FlattenAtClose : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenAtClose, DecidesFlattenAndPromotion) {
    const FlattenCase& c = GetParam();
    kestrune::CloseWindowPosition position;
    position.day = c.day;
    position.strategy = c.strategy;
    position.short_side = c.short_side;
    position.permission = c.permission;
    position.window_open = c.window_open;
    EXPECT_EQ(kestrune::flatten_at_close_due(position), c.flatten);
    EXPECT_EQ(kestrune::day_to_swing_promotion(position, true), c.promote);
    // With the setting off nothing is promoted, whatever the position looks like.
    EXPECT_FALSE(kestrune::day_to_swing_promotion(position, false));
}

// Permission saves a long day trade, but a short one also needs the sell-the-rip strategy; with
// kDip it is flattened anyway. The fade rally is closed even as a swing with permission. Outside
// the window neither rule acts, so a day trade without permission is still left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlattenAtClose,
    ::testing::Values(FlattenCase{"outside the window", true, kFade, false, false, false, false, false},
                      FlattenCase{"fade rally swing", false, kFade, false, true, true, true, false},
                      FlattenCase{"swing stays", false, kDip, false, false, true, false, false},
                      FlattenCase{"day without permission", true, kDip, false, false, true, true, false},
                      FlattenCase{"long day with permission", true, kDip, false, true, true, false, true},
                      FlattenCase{"short day with permission", true, kDip, true, true, true, true, false},
                      FlattenCase{"short day sell the rip", true, kSellTheRip, true, true, true, false, true}));

// The first call is the accepted baseline. The last two arguments must differ, which is what makes
// it the other kind: true/false and false/true count, true/true doesn't. A sell doesn't open a
// position and a missing side can't be judged, so both answer false. The remaining refusals each
// change one of the first three arguments.
TEST(OtherBookOrder, OnlyAnOpeningOrderOfTheOtherKind) {
    EXPECT_TRUE(kestrune::other_book_order_working(false, 0, true, kestrune::OrderSide::buy, true, false));
    EXPECT_FALSE(kestrune::other_book_order_working(false, 0, true, kestrune::OrderSide::buy, true, true));
    EXPECT_TRUE(kestrune::other_book_order_working(false, 0, true, kestrune::OrderSide::sell_short, false, true));
    EXPECT_FALSE(kestrune::other_book_order_working(false, 0, true, kestrune::OrderSide::sell, true, false));
    EXPECT_FALSE(kestrune::other_book_order_working(true, 0, true, kestrune::OrderSide::buy, true, false));
    EXPECT_FALSE(kestrune::other_book_order_working(false, 1, true, kestrune::OrderSide::buy, true, false));
    EXPECT_FALSE(kestrune::other_book_order_working(false, 0, false, kestrune::OrderSide::buy, true, false));
    EXPECT_FALSE(kestrune::other_book_order_working(false, 0, true, std::nullopt, true, false));
}

TEST(LimitLeftBehind, HalfAtrScaledByVolume) {
    // rvol 1: 0.5 ATR. rvol 0.25: 1/sqrt(.25) = 2 -> 1.33. rvol 4: 0.5 -> 0.67.
    EXPECT_TRUE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.5, .atr = 1, .rvol = 1}));
    EXPECT_FALSE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.49, .atr = 1, .rvol = 1}));
    // An unset rvol counts as 1.
    EXPECT_TRUE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.5, .atr = 1, .rvol = 0}));
    EXPECT_FALSE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.6, .atr = 1, .rvol = 0.25}));
    EXPECT_TRUE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.67, .atr = 1, .rvol = 0.25}));
    EXPECT_TRUE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.34, .atr = 1, .rvol = 4}));
    EXPECT_TRUE(kestrune::limit_left_behind_short({.limit = 10, .quote = 9.5, .atr = 1, .rvol = 1}));
    EXPECT_FALSE(kestrune::limit_left_behind_short({.limit = 10, .quote = 9.6, .atr = 1, .rvol = 1}));
    EXPECT_FALSE(kestrune::limit_left_behind_long({.limit = 0, .quote = 10.5, .atr = 1, .rvol = 1}));
    // Without a usable ATR there is no distance to measure against, so the limit is not reported
    // as left behind; a limit of 0 gets the same answer.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(kestrune::limit_left_behind_long({.limit = 10, .quote = 10.5, .atr = kNaN, .rvol = 1}));
}

}  // namespace
