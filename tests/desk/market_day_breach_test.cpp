#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/market_day_desk.h"
#include "support/market_day.h"

namespace kestrune {
namespace {

constexpr const char* kBreachDay = "breach_after_entry";
constexpr int kFirstMinute = testing::MarketDayDesk::kFirstMinute;

// A paper desk on the fake Tradier through a day whose first bar after the
// entry closes far under the entry's stop and keeps falling. On paper the
// stop rests nowhere but in the desk's own pass.
class MarketDayBreach : public ::testing::Test, protected testing::MarketDayDesk {
protected:
    void SetUp() override { start("tradier", kFirstMinute, kBreachDay); }

    void TearDown() override {
        if (engine) engine->stop();
    }
};

TEST_F(MarketDayBreach, ALotBoughtTodayLeavesAtTheMinuteItsStopIsBreached) {
    EXPECT_TRUE(engine->arm_orders().ok());
    // The pattern-day-trade hold is on: the same-day exit must go anyway.
    ASSERT_TRUE(engine->settings().views()->desk.enable_pdt_protection);
    std::string history;
    std::optional<int> filled_at;
    double stop = 0;
    double entry = 0;
    std::int32_t shares = 0;
    std::optional<int> flat_at;
    std::vector<std::string> resting_claims;  // no stop rests on paper
    for (int minute = kFirstMinute; minute <= day->fall_minute() + 10 && !flat_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + "\n";
        for (const std::string& line : row.reasons) {
            if (line.find("stop still rests") != std::string::npos) {
                resting_claims.push_back("minute " + std::to_string(minute) + ": " + line);
            }
        }
        if (!filled_at && row.qty > 0) {
            filled_at = minute;
            stop = row.stop_price;
            entry = row.avg_price;
            shares = row.qty;
        }
        if (filled_at && row.qty == 0) flat_at = minute;
    }
    EXPECT_EQ(resting_claims, std::vector<std::string>{}) << history;
    ASSERT_TRUE(filled_at) << history;
    ASSERT_GT(stop, 0) << history;
    ASSERT_LT(stop, entry) << history;

    // The first bar whose close is under the stop after the fill.
    std::optional<int> breach_at;
    for (int minute = *filled_at + 1; minute <= day->fall_minute() + 10 && !breach_at; ++minute) {
        const std::optional<testing::DayBar> bar = day->day_minute(day->symbol(), minute);
        ASSERT_TRUE(bar);
        if (bar->close < stop) breach_at = minute;
    }
    ASSERT_TRUE(breach_at) << history;
    EXPECT_EQ(*breach_at, *filled_at + 1) << "the day breaches right after the entry\n" << history;
    ASSERT_TRUE(flat_at) << history;
    EXPECT_EQ(*flat_at, *breach_at) << history;

    EXPECT_EQ(journal_trades(), (std::vector<std::string>{"entry buy", "exit sell"}));
    const std::vector<PaperLedgerRow> ledger = engine->books().ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_EQ(ledger[0].trades, 1);
    // The loss is the breach bar's (ten cents a share left for the paper
    // book's costs), not the afternoon's fall.
    const testing::DayBar breach_bar = *day->day_minute(day->symbol(), *breach_at);
    EXPECT_LT(ledger[0].pnl, 0);
    EXPECT_GE(ledger[0].pnl, (breach_bar.low - 0.10 - entry) * shares) << history;
    EXPECT_EQ(engine->day_trades_used(), 1) << "bought and sold the same session";
}

}  // namespace
}  // namespace kestrune
