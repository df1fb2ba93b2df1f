#include "journal/decision_journal.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait_limit.h"

namespace {

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC
constexpr std::int64_t kTwoHours = 7'200'000;

// Fills booked by the broker sync on one thread while the worker feeds
// prices and grades follow-ups on another: every fill gets its trade line,
// every follow-up its one grading, and ghost_open.json stays a whole list.
TEST(TradeJournalConcurrency, FillsAndPriceFeedsOnTwoThreads) {
    const kestrune::testing::TzOverride zone("America/New_York");
    kestrune::testing::TempDir dir;
    kestrune::testing::FakeClock clock(kT);
    kestrune::DecisionJournal journal(dir.str(), clock);
    constexpr int kFills = 30;
    std::atomic<bool> fills_done{false};
    {
        std::jthread sync([&] {
            for (int i = 0; i < kFills; ++i) {
                kestrune::TradeEvent fill = kestrune::testing::sample_trade_event(kT + i * 60'000);
                fill.symbol = i % 2 == 0 ? "AAPL" : "MSFT";
                EXPECT_TRUE(journal.log_trade(fill).ok());
            }
            fills_done = true;
        });
        std::jthread worker([&] {
            // Prices over the first hour, then passes until every fill is in
            // and every follow-up is due: however slowly the fills come on a
            // busy machine, the worker waits on that, not on a count of passes.
            std::int64_t now = kT;
            const auto limit = std::chrono::steady_clock::now() + kestrune::testing::kWaitLimit;
            while ((!fills_done || journal.open_ghost_count() > 0) && std::chrono::steady_clock::now() < limit) {
                now += 30'000;
                EXPECT_TRUE(journal.tick_ghosts("AAPL", 100 + (now / 30'000) % 7 * 0.1, now).ok());
                EXPECT_TRUE(journal.tick_ghosts("MSFT", 100 - (now / 30'000) % 5 * 0.1, now).ok());
                if (now > kT + kFills * 60'000 + kTwoHours) now = kT + kFills * 60'000 + kTwoHours;
            }
        });
    }
    int trades = 0;
    int ghosts = 0;
    for (const auto& record : kestrune::testing::file_records(dir.path() / "session_2025-12-16.jsonl")) {
        trades += record["kind"] == "trade";
        ghosts += record["kind"] == "ghost";
    }
    EXPECT_EQ(trades, kFills);
    EXPECT_EQ(ghosts, kFills);
    EXPECT_EQ(journal.open_ghost_count(), 0u);
    EXPECT_EQ(kestrune::testing::file_lines(dir.path() / "ghost_open.json"), std::vector<std::string>{"[]"});
}

}  // namespace
