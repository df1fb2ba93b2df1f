/*
 * Checks the plain functions that turn scout picks and paper fills into the text and rows the
 * tables show. No ImGui frame or Engine is needed: each test builds its input by hand and compares
 * the returned cells, rows or strings. Edge cases such as unknown sides, a NaN score, an empty
 * list and a missing time are covered beside the usual ones.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/eastern_time.h"
#include "ui/paper_view.h"
#include "ui/scout_view.h"

namespace kestrune::ui {
namespace {

TEST(ScoutSideIndex, ShortsAndBothShowOnlyWithAMarginAccount) {
    struct Case {
        std::string side;
        bool margin;
        int index;
    };
    // The match is exact, so "Both" falls back to index 0 like an empty side. Without margin even
    // a stored "short" or "both" shows as 0.
    const std::vector<Case> cases = {
        {"long", true, 0},   {"short", true, 1},   {"both", true, 2},   {"Both", true, 0}, {"", true, 0},
        {"long", false, 0},  {"short", false, 0},  {"both", false, 0},  {"junk", false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scout_side_index(c.side, c.margin), c.index) << c.side << " " << c.margin;
    EXPECT_STREQ(scout_side_of_index(0), "long");
    EXPECT_STREQ(scout_side_of_index(1), "short");
    EXPECT_STREQ(scout_side_of_index(2), "both");
}

TEST(ScoutPickCells, EachColumnAsTheTableShowsIt) {
    // The two percentages arrive in different units: rs_vs_spy is a fraction, so 0.0423 shows as
    // "+4.2%", while atr_pct is already a percentage and 3.25 shows as "3.2".
    ScoutPick pick;
    pick.symbol = "NVDA";
    pick.reason = "trend, volume";
    pick.score = 71.6;
    pick.price = 123.456;
    pick.rs_vs_spy = 0.0423;
    pick.atr_pct = 3.25;
    pick.passed = true;
    pick.side = "short";
    const ScoutPickCells cells = scout_pick_cells(pick);
    EXPECT_EQ(cells,
              (ScoutPickCells{"NVDA", "short", true, "YES", true, "72", "123.46", "+4.2%", "3.2", "trend, volume"}));

    pick.passed = false;
    pick.side = "sideways";  // anything but "short" reads long
    pick.rs_vs_spy = -0.1;
    // A score that is not a number shows as a dash and never reaches the table as "nan".
    pick.score = std::numeric_limits<double>::quiet_NaN();
    const ScoutPickCells rejected = scout_pick_cells(pick);
    EXPECT_EQ(rejected.side, "long");
    EXPECT_FALSE(rejected.short_side);
    EXPECT_EQ(rejected.pass, "no");
    EXPECT_EQ(rejected.rs_vs_spy, "-10.0%");
    EXPECT_EQ(rejected.score, "-");
}

// Most fields derive from n, so a row can be traced to its fill: n = 21 gives symbol S21, id P21,
// quantity 21 and price 31.
PaperFill fill(int n, OrderSide side, std::int64_t ts_ms, double pnl) {
    PaperFill f;
    f.symbol = "S" + std::to_string(n);
    f.side = side;
    f.qty = n;
    f.price = 10.0 + n;
    f.id = "P" + std::to_string(n);
    f.reason = "r" + std::to_string(n);
    f.pnl = pnl;
    f.ts_ms = ts_ms;
    return f;
}

TEST(PaperFillRows, OneHundredFillsShowTheEightyNewestNewestFirst) {
    std::vector<PaperFill> fills;
    // Fills go in oldest first, one second apart, so the rows must come out in reverse.
    for (int n = 1; n <= 100; ++n) fills.push_back(fill(n, OrderSide::buy, 1'750'000'000'000 + n * 1000LL, 0));
    const std::vector<PaperFillRow> rows = paper_fill_rows(fills);
    ASSERT_EQ(rows.size(), 80U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].symbol, "S" + std::to_string(100 - i)) << i;
        EXPECT_EQ(rows[i].order_id, "P" + std::to_string(100 - i)) << i;
    }
    // Rows run from fill 100 down to 100 - 79 = 21; fills 1 to 20 are cut.
    EXPECT_EQ(rows.back().qty, 21);
}

TEST(PaperFillRows, FewerFillsThanTheCapAreAllShownAndNoneIsEmpty) {
    EXPECT_TRUE(paper_fill_rows({}).empty());
    const std::vector<PaperFillRow> rows =
        paper_fill_rows({fill(1, OrderSide::buy, 1, 0), fill(2, OrderSide::sell, 2, 5)});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].symbol, "S2");
}

TEST(PaperFillRows, SidesAndProfitByTheFillsSide) {
    struct Case {
        OrderSide side;
        double pnl;
        std::string shown_side;
        std::optional<double> shown_pnl;
    };
    // Only the closing sides, sell and buy_to_cover, carry a profit. The opening cases have a
    // non-zero pnl on purpose, to show that the side decides and not the value.
    const std::vector<Case> cases = {
        {OrderSide::buy, 12.5, "buy", std::nullopt},          // an opening fill shows "-" even with a pnl
        {OrderSide::sell_short, -3.0, "short", std::nullopt},
        {OrderSide::sell, 7.25, "sell", 7.25},
        {OrderSide::buy_to_cover, -1.5, "cover", -1.5},
    };
    for (const Case& c : cases) {
        const std::vector<PaperFillRow> rows = paper_fill_rows({fill(1, c.side, 1'750'000'000'000, c.pnl)});
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].side, c.shown_side);
        EXPECT_EQ(rows[0].pnl, c.shown_pnl) << c.shown_side;
    }
}

// Milliseconds are dropped, not rounded: 59.900 seconds stays at 59. Zero and negative stamps both
// count as no time.
TEST(FillTimeText, EasternWallClockWithTheSecondAndDashesWithoutATime) {
    EXPECT_EQ(fill_time_text(0), "--:--:--");
    EXPECT_EQ(fill_time_text(-5), "--:--:--");
    // 2025-01-02 14:30:07 UTC is 09:30:07 in New York (EST).
    EXPECT_EQ(fill_time_text(1'735'828'207'000), "09:30:07");
    // 2025-07-01 13:45:59.900 UTC is 09:45:59 in New York (EDT).
    EXPECT_EQ(fill_time_text(1'751'377'559'900), "09:45:59");
}

}  // namespace
}  // namespace kestrune::ui
