/*
 * Checks how the desk switches become a plan of books, how that plan turns one symbol's daily
 * metrics into picks, and how the finished pass is worded. The plan is the link between the steps:
 * its side and its book flags together decide which books score a symbol. The scoring tests fill a
 * plan by hand, so they do not depend on the switch rules.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_books.h"

namespace {

using kestrune::ScoutBookPlan;
using kestrune::ScoutDeskSwitches;
using kestrune::ScoutPick;

TEST(ScoutBooks, PlanFollowsTheDeskSwitches) {
    struct Case {
        ScoutDeskSwitches desk;
        std::string side;
        bool swing_long, swing_short, day_long;
    };
    // Without a margin account the side falls back to long and the short book stays off, even when
    // it is enabled. An unknown side also falls back to long. Side "short" does not switch the
    // swing long book off in the plan; only its own switch does.
    const std::vector<Case> cases = {
        {{.margin_account = false, .scout_side = "short", .enable_swing_short = true}, "long", true, false, false},
        {{.margin_account = true, .scout_side = "short", .enable_swing_short = true}, "short", true, true, false},
        {{.margin_account = true, .scout_side = "both", .enable_swing_short = true}, "both", true, true, false},
        {{.margin_account = true, .scout_side = "sideways"}, "long", true, false, false},
        {{.enable_swing_long = false, .enable_day_long = true}, "long", false, false, true},
        {{.margin_account = false, .enable_swing_long = false, .enable_swing_short = true}, "long", false, false,
         false},
    };
    for (const Case& c : cases) {
        const ScoutBookPlan plan = kestrune::scout_book_plan(c.desk);
        EXPECT_EQ(plan.side, c.side) << c.desk.scout_side;
        EXPECT_EQ(plan.swing_long, c.swing_long);
        EXPECT_EQ(plan.swing_short, c.swing_short);
        EXPECT_EQ(plan.day_long, c.day_long);
        // The last row, with no book on, is the one that needs any() to be false.
        EXPECT_EQ(plan.any(), c.swing_long || c.swing_short || c.day_long);
    }
}

kestrune::ScoutDailyMetrics metrics_above_200() {
    kestrune::ScoutDailyMetrics m;
    m.symbol = "XYZ";
    m.price = 100;
    m.dollar_volume = 20'000'000;
    // By the daily filter's table, RSI 65 and an ATR of 6 % earn no points, which leaves room for
    // other terms below the cap of 100.
    m.daily_rsi = 65;
    m.sma50 = 95;
    m.sma200 = 90;
    m.atr = 6;
    return m;
}

TEST(ScoutBooks, ScoresEachBookOnItsSideInOrder) {
    kestrune::ScoutBookRecords books{kestrune::make_default_settings(), kestrune::make_default_settings(),
                                     kestrune::make_default_settings()};
    ScoutBookPlan plan;
    plan.side = "both";
    plan.swing_long = plan.swing_short = plan.day_long = true;
    // Price 100 is above the 200-day average of 90, yet the short book must still return its pick,
    // so the size is 3.
    std::vector<ScoutPick> picks = kestrune::score_scout_symbol(metrics_above_200(), plan, books);
    ASSERT_EQ(picks.size(), 3u);
    EXPECT_EQ(picks[0].side, "long");
    EXPECT_EQ(picks[1].side, "short");
    EXPECT_EQ(picks[2].side, "long");

    // All three book flags are still set, so it is the side alone that drops the two long books.
    plan.side = "short";
    picks = kestrune::score_scout_symbol(metrics_above_200(), plan, books);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].side, "short");
}

TEST(ScoutBooks, DayLongScoresWithItsOwnAdxLevel) {
    kestrune::ScoutBookRecords books{kestrune::make_default_settings(), kestrune::make_default_settings(),
                                     kestrune::make_default_settings()};
    // ADX 30 lies below this level but reaches the default one, so only the swing book earns the
    // trend points.
    books.day_long.SCORE_ADX_TREND = 35;
    kestrune::ScoutDailyMetrics m = metrics_above_200();
    m.adx = 30;
    m.plus_di = 25;
    m.minus_di = 10;
    ScoutBookPlan plan;
    // The side keeps its default, which has to admit long books for two picks to come back.
    plan.swing_long = plan.day_long = true;
    const std::vector<ScoutPick> picks = kestrune::score_scout_symbol(m, plan, books);
    ASSERT_EQ(picks.size(), 2u);
    // The 15 points are the trend term alone, since both books see the same metrics and otherwise
    // equal settings.
    EXPECT_EQ(picks[0].score, picks[1].score + 15);
}

TEST(ScoutBooks, DoneTextNamesTheKind) {
    // Long is the unmarked kind: its text has no side word, while "both" is written as long/short.
    EXPECT_EQ(kestrune::scout_done_text(7, "long", 512), "Scout done: 7 candidates from 512 names");
    EXPECT_EQ(kestrune::scout_done_text(0, "short", 250), "Scout done: 0 short candidates from 250 names");
    EXPECT_EQ(kestrune::scout_done_text(3, "both", 100), "Scout done: 3 long/short candidates from 100 names");
}

}  // namespace
