/*
 * Pins the daily swing filter, the 20-bar change and the JSON form of a pick. Most of it is one
 * table: each case starts from a candidate with every term in its favour, changes a few metrics
 * and states the exact score, pass flag and reason. Cases that break two rules at once fix the
 * order of the rejections, and others remove terms until the score drops below the cap of 100.
 * Separate tests cover odd numbers in the metrics and the settings.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "scout/change_20_bars.h"
#include "scout/scout_daily_filter.h"
#include "scout/scout_pick.h"

namespace {

using kestrune::Bar;
using kestrune::daily_swing_filter;
using kestrune::ScoutDailyMetrics;
using kestrune::ScoutPick;
using kestrune::SettingsRecord;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Liquidity exactly at the default minimum, so it adds 0 points and the score
// is the sum of the listed terms alone.
constexpr double kMinDollarVol = 20'000'000.0;

// A long candidate that earns every long term: 117 before liquidity.
ScoutDailyMetrics strong_long() {
    ScoutDailyMetrics m;
    m.symbol = "AAPL";
    m.price = 100;
    m.dollar_volume = kMinDollarVol;
    m.daily_rsi = 55;
    m.adx = 25;
    m.plus_di = 30;
    m.minus_di = 10;
    m.sma50 = 95;
    m.sma200 = 90;
    m.atr = 3;  // 3 %
    // Relative strength is 0.10 - 0.02 = 0.08, beyond the 0.03 at which the second SPY bonus is
    // not yet earned.
    m.change_20 = 0.10;
    m.spy_change_20 = 0.02;
    return m;
}

// A short candidate that earns every short term.
ScoutDailyMetrics strong_short() {
    // Price, dollar volume, ADX and ATR stay as in the long candidate. What differs is what a
    // short needs reversed: both averages above the price, minus_di on top, and -0.05 - 0.02 =
    // -0.07 against SPY.
    ScoutDailyMetrics m = strong_long();
    m.symbol = "XYZ";
    m.daily_rsi = 60;
    m.plus_di = 10;
    m.minus_di = 30;
    m.sma50 = 105;
    m.sma200 = 110;
    m.change_20 = -0.05;
    m.spy_change_20 = 0.02;
    return m;
}

struct FilterCase {
    const char* name;
    bool short_side;
    // Edits a fresh copy of the baseline that short_side selects.
    std::function<void(ScoutDailyMetrics&)> change;
    double score;
    bool passed;
    // Compared as a whole, so the order of the parts and the commas count too.
    std::string reason;
};

// The parts follow the order of scoring: 200-day, 50-day, ADX, SPY, RSI, ATR. A case that loses a
// term loses its part of the text.
const std::string kAllLong = "above 200DMA, above 50DMA, ADX uptrend, beating SPY, RSI has room, ATR in swing range";
const std::string kAllShort =
    "below 200DMA, below 50DMA, ADX downtrend, lagging SPY, RSI has room to fade, ATR in swing range";

std::vector<FilterCase> filter_cases() {
    // A rejection gives score 0 and the reason of the first rule broken. The order is exclusion,
    // price, dollar volume, 200-day average, RSI, ATR.
    return {
        {"every long term clamps 117 to 100", false, [](ScoutDailyMetrics&) {}, 100, true, kAllLong},
        {"every short term clamps to 100", true, [](ScoutDailyMetrics&) {}, 100, true, kAllShort},
        {"excluded set wins over every other test", false, [](ScoutDailyMetrics& m) { m.symbol = "TQQQ"; }, 0, false,
         "toxic / leveraged / crypto / bond"},
        {"excluded flag", false, [](ScoutDailyMetrics& m) { m.excluded = true; }, 0, false,
         "toxic / leveraged / crypto / bond"},
        {"excluded before price", false,
         [](ScoutDailyMetrics& m) {
             // Price 1 would be rejected too, so the reason shows which test comes first.
             m.excluded = true;
             m.price = 1;
         },
         0, false, "toxic / leveraged / crypto / bond"},
        {"price before dollar volume", false,
         [](ScoutDailyMetrics& m) {
             m.price = 7.99;
             m.dollar_volume = 0;
         },
         0, false, "price outside swing band"},
        {"price at the minimum is accepted", false,
         [](ScoutDailyMetrics& m) {
             // The averages and the ATR must shrink with the price. An average left at 90 would
             // reject the long, and an ATR of 3 would be 37.5 % of the price.
             m.price = 8;
             m.sma50 = 7;
             m.sma200 = 6;
             m.atr = 0.24;  // 3 %
         },
         100, true, kAllLong},
        {"price at the maximum is accepted", false,
         [](ScoutDailyMetrics& m) {
             m.price = 400;
             m.sma50 = 390;
             m.sma200 = 380;
             // 12 / 400 is 3 % again. The baseline ATR of 3 would be 0.75 %, which is too quiet.
             m.atr = 12;
         },
         100, true, kAllLong},
        {"one cent over the maximum", false, [](ScoutDailyMetrics& m) { m.price = 400.01; }, 0, false,
         "price outside swing band"},
        {"dollar volume before the 200-day", false,
         [](ScoutDailyMetrics& m) {
             // One dollar short of the minimum, and the 200-day average is above the price as
             // well; the volume rule answers first.
             m.dollar_volume = kMinDollarVol - 1;
             m.sma200 = 200;
         },
         0, false, "not enough dollar volume"},
        {"long below a positive SMA200 even with RSI 85", false,
         [](ScoutDailyMetrics& m) {
             m.sma200 = 120;
             m.daily_rsi = 85;
         },
         0, false, "below 200-day \u2014 no swing permission"},
        {"long RSI 85 with a NaN SMA200", false,
         [](ScoutDailyMetrics& m) {
             // A NaN average is not a positive one, so the 200-day rule does not apply and the RSI
             // rule gets to reject.
             m.sma200 = kNaN;
             m.daily_rsi = 85;
         },
         0, false, "daily RSI blown off"},
        {"long RSI 80 is blown off", false, [](ScoutDailyMetrics& m) { m.daily_rsi = 80; }, 0, false,
         "daily RSI blown off"},
        {"short above a positive SMA200", true, [](ScoutDailyMetrics& m) { m.sma200 = 90; }, 0, false,
         "above 200-day \u2014 no short permission"},
        {"short RSI 30 is washed out", true, [](ScoutDailyMetrics& m) { m.daily_rsi = 30; }, 0, false,
         "daily RSI already washed out"},
        {"short RSI 30.01 is scored", true,
         [](ScoutDailyMetrics& m) {
             // Just above the washed-out limit of 30 the pick is scored, but being oversold costs
             // 12.
             m.daily_rsi = 30.01;
             // Without the trend term the sum is 40 + 20 + 12 + 17 - 12 + 8 = 85, clear of the
             // clamp.
             m.adx = 0;
         },
         40 + 20 + 12 + 17 - 12 + 8, true,
         "below 200DMA, below 50DMA, lagging SPY, already oversold, ATR in swing range"},
        {"RSI rejection before ATR", true,
         [](ScoutDailyMetrics& m) {
             m.daily_rsi = 20;
             // An ATR of 50 % would be too violent, but RSI is tested first.
             m.atr = 50;
         },
         0, false, "daily RSI already washed out"},
        {"too quiet", false, [](ScoutDailyMetrics& m) { m.atr = 1.19; }, 0, false, "too quiet to swing"},
        {"too violent", false, [](ScoutDailyMetrics& m) { m.atr = 8.01; }, 0, false, "too violent"},
        {"ATR % at the minimum is accepted", false, [](ScoutDailyMetrics& m) { m.atr = 1.2; }, 100, true,
         "above 200DMA, above 50DMA, ADX uptrend, beating SPY, RSI has room"},
        {"ATR % at the maximum is accepted", false, [](ScoutDailyMetrics& m) { m.atr = 8; }, 100, true,
         "above 200DMA, above 50DMA, ADX uptrend, beating SPY, RSI has room"},
        {"no ATR is neither quiet nor violent and earns nothing", false,
         [](ScoutDailyMetrics& m) {
             // Zero stands for no ATR: the quiet limit does not reject it, and the 8 points for
             // the swing range are not given.
             m.atr = 0;
             // With the trend term gone the sum is 99, so the clamp does not hide the missing ATR
             // points.
             m.adx = 0;
         },
         40 + 20 + 12 + 12 + 5 + 10, true, "above 200DMA, above 50DMA, beating SPY, RSI has room"},
        {"long RSI 40 earns room", false,
         [](ScoutDailyMetrics& m) {
             // The lower end of the RSI room, which is inclusive. The next case takes the upper
             // end, 62.
             m.daily_rsi = 40;
             m.adx = 0;
             // A zero average earns nothing, which removes 12 points. What is left is 40 + 20 + 17
             // + 10 + 8 = 95, low enough for the RSI term to show.
             m.sma50 = 0;
         },
         95, true, "above 200DMA, beating SPY, RSI has room, ATR in swing range"},
        {"long RSI 62 earns room", false,
         [](ScoutDailyMetrics& m) {
             m.daily_rsi = 62;
             m.adx = 0;
             m.sma50 = 0;
         },
         95, true, "above 200DMA, beating SPY, RSI has room, ATR in swing range"},
        {"long RSI 70 earns nothing", false,
         [](ScoutDailyMetrics& m) {
             // Neither room nor extended: the 10 points go, 95 - 10 = 85, and no penalty applies
             // yet at exactly 70.
             m.daily_rsi = 70;
             m.adx = 0;
             m.sma50 = 0;
         },
         85, true, "above 200DMA, beating SPY, ATR in swing range"},
        {"long RSI 70.5 is extended", false,
         [](ScoutDailyMetrics& m) {
             // Just past 70 the penalty of 12 applies: 85 - 12 = 73.
             m.daily_rsi = 70.5;
             m.adx = 0;
             m.sma50 = 0;
         },
         73, true, "above 200DMA, beating SPY, extended, ATR in swing range"},
        {"short RSI 50 earns room", true,
         [](ScoutDailyMetrics& m) {
             // The lower end of the short's RSI room; 72 in the next case is the upper end, and
             // both are inclusive.
             m.daily_rsi = 50;
             m.adx = 0;
             m.sma50 = 0;
         },
         95, true, "below 200DMA, lagging SPY, RSI has room to fade, ATR in swing range"},
        {"short RSI 72 earns room", true,
         [](ScoutDailyMetrics& m) {
             m.daily_rsi = 72;
             m.adx = 0;
             m.sma50 = 0;
         },
         95, true, "below 200DMA, lagging SPY, RSI has room to fade, ATR in swing range"},
        {"short RSI 45 earns nothing", true,
         [](ScoutDailyMetrics& m) {
             // Between oversold and having room to fade, RSI adds and costs nothing: 40 + 20 + 17
             // + 8 = 85.
             m.daily_rsi = 45;
             m.adx = 0;
             m.sma50 = 0;
         },
         85, true, "below 200DMA, lagging SPY, ATR in swing range"},
        {"rs_vs_spy 0.03 earns 12 but not 5", false,
         [](ScoutDailyMetrics& m) {
             // Exactly 0.03 ahead of SPY earns the 12 points but not the further 5, which need
             // more than that. The total is 92.
             m.change_20 = 0.03;
             m.spy_change_20 = 0;
             m.adx = 0;
             m.daily_rsi = 65;
         },
         40 + 20 + 12 + 12 + 8, true, "above 200DMA, above 50DMA, beating SPY, ATR in swing range"},
        {"liquidity 100x the minimum adds the full 10", false,
         [](ScoutDailyMetrics& m) {
             // The other changes remove every remaining term, so 50 is the base of 40 plus 10 for
             // liquidity. That is below the default pass mark of 55, so the pick fails without
             // being rejected.
             m.dollar_volume = 100 * kMinDollarVol;
             m.sma50 = 0;
             m.sma200 = kNaN;
             m.adx = 0;
             m.daily_rsi = 65;
             m.atr = 0;
             m.change_20 = 0;
         },
         50, false, "liquid uptrend candidate"},
        {"liquidity is capped at 10", false,
         [](ScoutDailyMetrics& m) {
             // A million times the minimum earns no more than a hundred times does.
             m.dollar_volume = 1e6 * kMinDollarVol;
             m.sma50 = 0;
             m.sma200 = kNaN;
             m.adx = 0;
             m.daily_rsi = 65;
             m.atr = 0;
             m.change_20 = 0;
         },
         50, false, "liquid uptrend candidate"},
        {"long with no reason text is a liquid uptrend candidate", false,
         [](ScoutDailyMetrics& m) {
             // No listed term applies, so the reason falls back to a general text instead of
             // staying empty.
             m.sma200 = kNaN;
             m.sma50 = 110;
             m.adx = 10;
             m.change_20 = -0.01;
             m.daily_rsi = 65;
             m.atr = 6;
             // Ten times the minimum earns 5 of the 10 liquidity points: 40 + 5 = 45.
             m.dollar_volume = 10 * kMinDollarVol;
         },
         45, false, "liquid uptrend candidate"},
        {"short with no reason text is a liquid downtrend candidate", true,
         [](ScoutDailyMetrics& m) {
             // Zero means no 200-day average, so a price above it does not reject the short.
             m.sma200 = 0;
             m.sma50 = 90;
             m.adx = 10;
             // 0.05 - 0.02 puts the stock ahead of SPY, so a short gets no lagging points and only
             // the base of 40 remains.
             m.change_20 = 0.05;
             m.daily_rsi = 45;
             m.atr = 6;
         },
         40, false, "liquid downtrend candidate"},
        {"above both averages passes the default 55", false,
         [](ScoutDailyMetrics& m) {
             // Only the two averages count here: 40 + 20 + 12 = 72.
             m.adx = 0;
             m.change_20 = 0;
             m.daily_rsi = 65;
             m.atr = 6;
         },
         72, true, "above 200DMA, above 50DMA"},
    };
}

TEST(ScoutDailyFilter, TableOfEdges) {
    const SettingsRecord settings = kestrune::make_default_settings();
    for (const FilterCase& c : filter_cases()) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps one case's edits out of the next.
        ScoutDailyMetrics m = c.short_side ? strong_short() : strong_long();
        c.change(m);
        const ScoutPick pick = daily_swing_filter(m, settings, c.short_side);
        EXPECT_NEAR(pick.score, c.score, 1e-9);
        EXPECT_EQ(pick.passed, c.passed);
        EXPECT_EQ(pick.reason, c.reason);
        EXPECT_EQ(pick.side, c.short_side ? "short" : "long");
        // Compared with the edited metrics, because a case may replace the symbol.
        EXPECT_EQ(pick.symbol, m.symbol);
    }
}

TEST(ScoutDailyFilter, RejectedPickKeepsItsMeasures) {
    ScoutDailyMetrics m = strong_long();
    // The symbol alone triggers the exclusion here, as the excluded flag is not set.
    m.symbol = "COIN";
    const ScoutPick pick = daily_swing_filter(m, kestrune::make_default_settings(), false);
    EXPECT_EQ(pick.reason, "toxic / leveraged / crypto / bond");
    EXPECT_EQ(pick.score, 0);
    EXPECT_FALSE(pick.passed);
    // The measures are filled in even for a rejected pick; only the score and the pass flag are
    // cleared.
    EXPECT_EQ(pick.price, 100);
    EXPECT_EQ(pick.dollar_volume, kMinDollarVol);
    EXPECT_NEAR(pick.rs_vs_spy, 0.08, 1e-12);
    EXPECT_NEAR(pick.atr_pct, 3.0, 1e-12);
}

TEST(ScoutDailyFilter, ExcludedSetIsCaseSensitive) {
    ScoutDailyMetrics m = strong_long();
    // The lower-case spelling is not found in the excluded set and the pick passes, so symbols
    // have to arrive in upper case for the exclusion to work.
    m.symbol = "tqqq";
    EXPECT_TRUE(daily_swing_filter(m, kestrune::make_default_settings(), false).passed);
}

TEST(ScoutDailyFilter, BooksOwnAdxLevelDecidesTheTrend) {
    SettingsRecord settings = kestrune::make_default_settings();
    ScoutDailyMetrics m = strong_long();
    m.adx = 30;
    // A level equal to the ADX still counts as a trend. Half a point more, as below, and the term
    // is lost.
    settings.SCORE_ADX_TREND = 30;
    EXPECT_NE(daily_swing_filter(m, settings, false).reason.find("ADX uptrend"), std::string::npos);
    settings.SCORE_ADX_TREND = 30.5;
    EXPECT_EQ(daily_swing_filter(m, settings, false).reason.find("ADX uptrend"), std::string::npos);
}

// Whatever the metrics or an unsanitised record hold, the score is a finite
// number in 0..100, so sorting picks by score stays well defined.
TEST(ScoutDailyFilter, ScoreIsAlwaysFinite) {
    const std::vector<double> odd = {kNaN, kInf, -kInf, 0.0, -1.0, 1e308};
    SettingsRecord nan_settings = kestrune::make_default_settings();
    // Comparisons with NaN are false, so such limits can let a metric past a rejection and into
    // the score.
    nan_settings.scout_min_dollar_vol = kNaN;
    nan_settings.scout_min_price = kNaN;
    nan_settings.scout_max_price = kNaN;
    nan_settings.scout_max_atr_pct = kNaN;
    const std::vector<SettingsRecord> records = {kestrune::make_default_settings(), nan_settings};
    for (const SettingsRecord& settings : records) {
        for (const double value : odd) {
            for (const bool short_side : {false, true}) {
                // Indexes the targets array below, so the bound of 6 must change together with its
                // entries.
                for (int field = 0; field < 6; ++field) {
                    ScoutDailyMetrics m = short_side ? strong_short() : strong_long();
                    // The pointers refer to this iteration's copy, so exactly one field is odd at
                    // a time.
                    double* targets[] = {&m.price, &m.dollar_volume, &m.daily_rsi, &m.atr, &m.change_20, &m.sma50};
                    *targets[field] = value;
                    const ScoutPick pick = daily_swing_filter(m, settings, short_side);
                    EXPECT_TRUE(std::isfinite(pick.score)) << field << " " << value;
                    EXPECT_GE(pick.score, 0);
                    EXPECT_LE(pick.score, 100);
                    // Rejected or scored, a pick must always explain itself.
                    EXPECT_FALSE(pick.reason.empty());
                }
            }
        }
    }
}

std::vector<Bar> bars_with_closes(const std::vector<double>& closes) {
    std::vector<Bar> bars;
    for (const double close : closes) {
        Bar bar;
        // The close is the only field filled in; the change is expected to need nothing else.
        bar.close = close;
        bars.push_back(bar);
    }
    return bars;
}

TEST(Change20Bars, ComparesWithThe21stBarFromTheEnd) {
    std::vector<double> closes(20, 50.0);
    EXPECT_EQ(kestrune::change_20_bars(bars_with_closes(closes)), 0.0);
    // From 40 to 55 is a real change, so the 0 below comes from having too few bars and not from
    // equal closes.
    closes.front() = 40.0;
    closes.back() = 55.0;
    EXPECT_EQ(kestrune::change_20_bars(bars_with_closes(closes)), 0.0) << "20 bars are not enough";
    closes.push_back(60.0);  // 21 bars: last against the first
    // (60 - 40) / 40 = 0.5.
    EXPECT_DOUBLE_EQ(kestrune::change_20_bars(bars_with_closes(closes)), 0.5);
    // With 22 bars the 40 is still the 21st from the end, so counting has to start at the newest
    // bar.
    closes.insert(closes.begin(), 1000.0);  // an older bar does not count
    EXPECT_DOUBLE_EQ(kestrune::change_20_bars(bars_with_closes(closes)), 0.5);
    EXPECT_EQ(kestrune::change_20_bars({}), 0.0);
}

TEST(Change20Bars, EarlierCloseNotAboveZeroGivesZero) {
    // Zero would divide by zero, a negative close would turn the sign round, and NaN would spread
    // into the result.
    for (const double earlier : {0.0, -5.0, kNaN}) {
        std::vector<double> closes(21, 10.0);
        closes.front() = earlier;
        EXPECT_EQ(kestrune::change_20_bars(bars_with_closes(closes)), 0.0) << earlier;
    }
}

TEST(ScoutPickJson, KeysAreTheFieldNames) {
    ScoutPick pick;
    pick.symbol = "MSFT";
    pick.reason = "above 200DMA";
    pick.score = 72.5;
    pick.price = 410;
    pick.dollar_volume = 3e9;
    pick.rs_vs_spy = -0.01;
    pick.atr_pct = 2.5;
    pick.passed = true;
    pick.side = "short";
    // The comparison covers the whole object, so an extra, missing or renamed key fails.
    const nlohmann::json expected = {{"symbol", "MSFT"}, {"reason", "above 200DMA"}, {"score", 72.5},
                                     {"price", 410.0},   {"dollar_volume", 3e9},      {"rs_vs_spy", -0.01},
                                     {"atr_pct", 2.5},   {"passed", true},            {"side", "short"}};
    EXPECT_EQ(kestrune::scout_pick_json(pick), expected);
    // JSON has no NaN, so turning such a pick into text must still work without an exception.
    pick.rs_vs_spy = kNaN;
    EXPECT_NO_THROW((void)kestrune::scout_pick_json(pick).dump());
}

}  // namespace
