#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/market_day_desk.h"
#include "support/file_text.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

constexpr const char* kTwoBreakouts = "two_breakouts";
constexpr const char* kCapLine = "Daily entry cap \u2014 this book has opened its limit for the session";

// The minute the afternoon breakout's five-minute bar completes, as the
// generator wrote it beside the day.
int second_setup_minute() {
    const std::string text =
        testing::file_text(std::string(test_paths::fixtures_dir()) + "/market_day/" + kTwoBreakouts + ".json");
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    return root.is_object() ? root.value("second_setup_minute", -1) : -1;
}

// What an armed paper desk did on the two-breakout day.
struct CapDay {
    std::vector<int> filled_at;          // minutes a flat row came to hold shares
    std::vector<int> flat_at;            // minutes a held row came back flat
    std::optional<int> capped_at;        // first minute the cap refused an entry
    std::vector<std::string> trades;     // the journal's trade records
    std::string history;
};

// The minutes the desk passes: each minute around the two setups and the
// fall, every fifth minute while the price only climbs or rests.
std::vector<int> pass_minutes(const testing::MarketDay& day, int second_setup) {
    std::vector<int> minutes;
    const auto every = [&](int from, int to, int step) {
        for (int m = from; m <= to; m += step) {
            if (minutes.empty() || m > minutes.back()) minutes.push_back(m);
        }
    };
    every(testing::MarketDayDesk::kFirstMinute, day.setup_minute() + 3, 1);
    every(day.setup_minute() + 5, day.fall_minute() - 1, 5);
    every(day.fall_minute(), day.fall_minute() + 6, 1);
    every(day.fall_minute() + 10, second_setup - 6, 5);
    every(second_setup - 5, second_setup + 4, 1);
    return minutes;
}

// An armed paper desk on the fake Tradier through the day, with the day
// long book's daily entry cap at `cap`. Re-entry after a stop-class exit is
// left free so the cap is the only rule between the two breakouts.
CapDay trade_the_day(int cap, int second_setup) {
    CapDay out;
    testing::MarketDayDesk desk;
    desk.start("tradier", testing::MarketDayDesk::kFirstMinute, kTwoBreakouts);
    if (::testing::Test::HasFatalFailure()) return out;
    SettingsRecord settings = desk.engine->settings().desk();
    settings.symbol_reentry_cooldown_min = 0;
    settings.symbol_one_shot_after_stop = false;
    desk.engine->settings().apply_desk(settings, false);
    SettingsRecord book = desk.engine->settings().book(BookKind::day_long);
    book.max_entries_per_day = cap;
    desk.engine->settings().apply_book(BookKind::day_long, book, false);
    EXPECT_TRUE(desk.engine->arm_orders().ok());

    desk.pass_after(testing::MarketDayDesk::kFirstMinute - 1);
    bool holding = false;
    for (const int minute : pass_minutes(*desk.day, second_setup)) {
        const SymbolState row = desk.pass_after(minute);
        if (::testing::Test::HasFatalFailure()) break;
        out.history += testing::MarketDayDesk::described(minute, row) + " [" + row.entry_class + "]\n";
        if (!holding && row.qty > 0) out.filled_at.push_back(minute);
        if (holding && row.qty == 0) out.flat_at.push_back(minute);
        holding = row.qty > 0;
        if (!out.capped_at && row.entry_class == "max_entries_per_day" &&
            std::find(row.reasons.begin(), row.reasons.end(), kCapLine) != row.reasons.end()) {
            out.capped_at = minute;
        }
    }
    out.trades = desk.journal_trades();
    desk.engine->stop();
    return out;
}

// The day's ticker breaks out in the morning, falls through the trailed
// stop at noon, then coils and breaks out again in the afternoon: the day
// long book fires at both setups. With a cap of one the desk trades the
// morning only and the cap refuses the afternoon's fire; with a cap of two
// it enters at both.
TEST(MarketDayEntryCap, TheBooksDailyCapDecidesWhetherTheSecondBreakoutIsEntered) {
    const int second_setup = second_setup_minute();
    ASSERT_GT(second_setup, 0);
    struct Case {
        int cap;
        std::vector<std::string> trades;
    };
    const std::vector<Case> cases = {
        {1, {"entry buy", "exit sell"}},
        {2, {"entry buy", "exit sell", "entry buy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cap " + std::to_string(c.cap));
        const CapDay day = trade_the_day(c.cap, second_setup);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << day.history;
        ASSERT_GE(day.filled_at.size(), 1U) << day.history;
        ASSERT_EQ(day.flat_at.size(), 1U) << day.history;
        EXPECT_LT(day.flat_at[0], second_setup) << day.history;
        EXPECT_EQ(day.filled_at.size(), static_cast<std::size_t>(c.cap)) << day.history;
        if (c.cap == 1) {
            // The afternoon fire reaches the cap, not some other gate.
            ASSERT_TRUE(day.capped_at) << day.history;
            EXPECT_GE(*day.capped_at, second_setup) << day.history;
            EXPECT_LE(*day.capped_at, second_setup + 2) << day.history;
        } else {
            EXPECT_FALSE(day.capped_at) << day.history;
            ASSERT_EQ(day.filled_at.size(), 2U) << day.history;
            EXPECT_GE(day.filled_at[1], second_setup) << day.history;
            EXPECT_LE(day.filled_at[1], second_setup + 2) << day.history;
        }
        EXPECT_EQ(day.trades, c.trades) << day.history;
    }
}

}  // namespace
}  // namespace kestrune
