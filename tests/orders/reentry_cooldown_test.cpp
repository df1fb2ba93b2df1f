#include "orders/reentry_cooldown.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

TEST(ReentryCooldown, StartsOnAManagedExitOrARealLossAndNeverMovesEarlier) {
    struct Case {
        const char* reason;
        double pnl;
        bool one_shot;
        std::int64_t blocked_before;
        std::int64_t blocked_after;
        bool closed_for_day;
    };
    const std::int64_t ten_minutes = kNow + 600'000;
    const Case cases[] = {
        {"target", -0.005, false, 0, 0, false},
        {"target", -0.02, false, 0, ten_minutes, false},
        {"trail stop hit", 25, false, 0, ten_minutes, false},
        {"trail stop hit", 25, true, 0, ten_minutes, true},
        {"target", -0.02, true, 0, ten_minutes, false},
        {"target", -5, false, ten_minutes + 1, ten_minutes + 1, false},
    };
    for (const Case& c : cases) {
        SymbolState row;
        row.reentry_blocked_until_ms = c.blocked_before;
        start_reentry_cooldown(row, c.reason, c.pnl, {10, c.one_shot}, kNow);
        EXPECT_EQ(row.last_exit_reason, c.reason);
        EXPECT_EQ(row.reentry_blocked_until_ms, c.blocked_after) << c.reason << " " << c.pnl;
        EXPECT_EQ(row.reentry_closed_for_day, c.closed_for_day) << c.reason << " " << c.pnl;
    }
}

TEST(ReentryCooldown, EmptyReasonKeepsTheLastOne) {
    SymbolState row;
    row.last_exit_reason = "stop";
    start_reentry_cooldown(row, "", 10, {10, true}, kNow);
    EXPECT_EQ(row.last_exit_reason, "stop");
    EXPECT_EQ(row.reentry_blocked_until_ms, 0);
}

}  // namespace
}  // namespace kestrune
