/*
 * Runs one table of orders through apply_paper_fill, which takes a holding and an order and
 * answers either the new holding with its cash change and pnl, or a refusal text. Shares are
 * signed: above zero is long, below zero is short and zero is flat. The function returns the
 * effect instead of changing its input, so no case depends on another.
 */
#include "desk_core/paper_fill_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

TEST(ApplyPaperFill, MovesCashAndThePositionOrRefusesWithThePaperTexts) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        PaperHolding before;
        OrderSide side;
        std::int32_t qty;
        double price;
        // Expected: the refusal text, or the position, cash change and pnl.
        const char* refusal;
        // Left empty in the refusal cases, where the position, cash and pnl are not compared.
        PaperHolding after;
        double cash_change;
        double pnl;
    };
    // Adding 30 at 24 to 10 at 20 gives an average of (200 + 720) / 40 = 23. Reducing a position
    // keeps its average and books pnl: covering 30 at 55 from a short at 50 costs 1650 and loses
    // 150. For the overflow cases, a short of kMax plus 1 would still fit an int32, so 2 are sold
    // to pass its minimum.
    const Case cases[] = {
        {"opening buy", {0, 0}, OrderSide::buy, 10, 20, "", {10, 20}, -200, 0},
        {"adding buy blends", {10, 20}, OrderSide::buy, 30, 24, "", {40, 23}, -720, 0},
        {"partial sell keeps the average", {100, 50}, OrderSide::sell, 40, 55, "", {60, 50}, 2200, 200},
        {"closing sell flattens", {60, 50}, OrderSide::sell, 60, 45, "", {0, 0}, 2700, -300},
        {"opening short", {0, 0}, OrderSide::sell_short, 100, 50, "", {-100, 50}, 5000, 0},
        {"adding short blends", {-100, 50}, OrderSide::sell_short, 50, 40, "", {-150, (5000.0 + 2000) / 150}, 2000, 0},
        {"cover flattens", {-100, 50}, OrderSide::buy_to_cover, 100, 45, "", {0, 0}, -4500, 500},
        {"partial cover", {-100, 50}, OrderSide::buy_to_cover, 30, 55, "", {-70, 50}, -1650, -150},
        {"buy on a short", {-5, 10}, OrderSide::buy, 1, 10, "Cover the short before buying", {}, 0, 0},
        {"short on a long", {5, 10}, OrderSide::sell_short, 1, 10, "Flat the long before selling short", {}, 0, 0},
        {"cover when flat", {0, 0}, OrderSide::buy_to_cover, 1, 10, "No paper short to cover", {}, 0, 0},
        {"cover on a long", {5, 10}, OrderSide::buy_to_cover, 1, 10, "No paper short to cover", {}, 0, 0},
        {"cover past the short", {-5, 10}, OrderSide::buy_to_cover, 6, 10, "Cover qty exceeds short", {}, 0, 0},
        {"sell when flat", {0, 0}, OrderSide::sell, 1, 10, "Paper short not allowed on sell — use sell_short", {}, 0,
         0},
        {"sell past the long", {5, 10}, OrderSide::sell, 6, 10, "Sell qty exceeds long", {}, 0, 0},
        {"no shares", {0, 0}, OrderSide::buy, 0, 10, "Invalid paper order", {}, 0, 0},
        {"no price", {0, 0}, OrderSide::buy, 1, 0, "Invalid paper order", {}, 0, 0},
        {"NaN price", {0, 0}, OrderSide::buy, 1, nan, "Invalid paper order", {}, 0, 0},
        {"infinite price", {5, 10}, OrderSide::sell, 1, std::numeric_limits<double>::infinity(), "Invalid paper order",
         {}, 0, 0},
        {"a long past int32", {kMax, 1}, OrderSide::buy, 1, 1, "Invalid paper order", {}, 0, 0},
        {"a short past int32", {-static_cast<std::int64_t>(kMax), 1}, OrderSide::sell_short, 2, 1,
         "Invalid paper order", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<PaperFillEffect> effect = apply_paper_fill(c.before, c.side, c.qty, c.price);
        if (*c.refusal != '\0') {
            ASSERT_FALSE(effect.ok());
            EXPECT_EQ(effect.error(), c.refusal);
            // A refused result holds no effect, so the checks below must not reach into it.
            continue;
        }
        ASSERT_TRUE(effect.ok()) << effect.error();
        EXPECT_EQ(effect->after.shares, c.after.shares);
        // Blended averages such as 7000 / 150 have no exact binary form, hence the small
        // tolerance; share counts are compared exactly.
        EXPECT_NEAR(effect->after.avg, c.after.avg, 1e-9);
        EXPECT_NEAR(effect->cash_change, c.cash_change, 1e-9);
        EXPECT_NEAR(effect->pnl, c.pnl, 1e-9);
    }
}

}  // namespace
}  // namespace kestrune
